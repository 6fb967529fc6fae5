// SPDX-License-Identifier: Apache-2.0
#include "main/preflight.h"

#include "common/output.h"

namespace qls {

Preflight run_preflight_checks() {
  const LandlockQuery query = query_landlock();
  // A negative ABI is reported as 0 too, so a failed filter beside an ABI above 0 tells
  // run_confined that building the filter failed, not the Landlock query.
  if (query.abi <= 0) return {0, ConfineError{std::string(NO_LANDLOCK_TEXT), query.error_number}};
  return {query.abi, build_syscall_filter()};
}

std::string cannot_confine_message(const ConfineError& error) {
  return "cannot confine: " + error.text;
}

std::string cannot_confine_report(const ConfineError& error) {
  return report_line({cannot_confine_message(error)});
}

}  // namespace qls
