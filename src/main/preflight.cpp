// SPDX-License-Identifier: Apache-2.0
#include "main/preflight.h"

#include "common/output.h"

namespace qls {

Preflight run_preflight_checks() {
  const LandlockAbi abi = query_landlock_abi();
  if (abi <= 0) return {0, ConfineError{std::string(NO_LANDLOCK_TEXT)}};
  return {abi, build_syscall_filter()};
}

std::string cannot_confine_report(const ConfineError& error) {
  return report_line({"cannot confine: ", error.text});
}

}  // namespace qls
