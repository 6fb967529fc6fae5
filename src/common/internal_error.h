// SPDX-License-Identifier: Apache-2.0
// The one way the launcher ends on a defect of its own: a fixed rule set
// that does not compile, a program too long to hand to the kernel.
#pragma once

#include <string_view>

namespace qls {

// Writes "quorlix-linux-sandbox: internal error: {what}" as a line to
// standard error and aborts.
[[noreturn]] void internal_error(std::string_view what);

}  // namespace qls
