// SPDX-License-Identifier: Apache-2.0
// The one rendering of an operating-system error used in every message.
#pragma once

#include <string>

namespace qls {

// "{description} (os error {number})", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace qls
