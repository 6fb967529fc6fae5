// SPDX-License-Identifier: Apache-2.0
// The launcher's entry point, after process start-up.
#pragma once

#include <span>
#include <string_view>

namespace qls {

// `args` are the process arguments after argv[0]; returns the exit status.
int entry_point(std::span<const std::string_view> args);

}  // namespace qls
