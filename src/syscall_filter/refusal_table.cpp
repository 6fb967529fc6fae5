// SPDX-License-Identifier: Apache-2.0
// The launcher's compact rows, folded from the refusal rows at compile time,
// and the names of answers and treatments.
#include "syscall_filter/refusal_table.h"

#include "syscall_filter/compact_rows.h"

namespace qls {

std::string_view answer_name(Answer answer) {
  switch (answer) {
    case Answer::Eperm:
      return "EPERM";
    case Answer::Enosys:
      return "ENOSYS";
    case Answer::Kill:
      return "kill";
  }
  return "kill";
}

std::string_view treatment_name(Treatment treatment) {
  switch (treatment) {
    case Treatment::Allowed:
      return "allowed";
    case Treatment::Refused:
      return "refused";
    case Treatment::Open:
      return "open";
  }
  return "open";
}

CompactTable x86_64_compact_refusals() {
  return {compact_rows::COMPACT.rows, compact_rows::COMPACT.conditions};
}

CompactTable aarch64_compact_refusals() {
  return {compact_rows::AARCH64_COMPACT.rows, compact_rows::AARCH64_COMPACT.conditions};
}

}  // namespace qls
