// SPDX-License-Identifier: Apache-2.0
// The two checks that come before any confinement, shared by the probe and
// the run sequence so that both reach the same verdict with the same texts.
#pragma once

#include <string>
#include <string_view>

#include "common/confine_error.h"
#include "fs_policy/access_policy.h"
#include "syscall_filter/syscall_filter.h"

namespace qls {

inline constexpr std::string_view NO_LANDLOCK_TEXT =
    "this kernel has no Landlock \u2014 absent before Linux 5.13, or disabled at boot "
    "(`lsm=` without `landlock`); bubblewrap is the fallback";

struct Preflight {
  LandlockAbi landlock_abi;  // as the kernel reported it, 0 without Landlock
  // The compiled filter, or why confinement is impossible. Without Landlock
  // the filter is not built, and the error carries the query's errno.
  Result<FilterProgram, ConfineError> filter;
};

Preflight run_preflight_checks();

// "cannot confine: {text}"
std::string cannot_confine_message(const ConfineError& error);

// "quorlix-linux-sandbox: cannot confine: {text}\n"
std::string cannot_confine_report(const ConfineError& error);

}  // namespace qls
