// SPDX-License-Identifier: Apache-2.0
#include "common/os_error.h"

#include <cstring>

namespace qls {

std::string os_error_text(int error_number) {
  char buffer[128];
  // The GNU strerror_r returns a pointer that may or may not be `buffer`.
  const char* description = ::strerror_r(error_number, buffer, sizeof buffer);
  std::string text(description);
  text += " (os error ";
  text += std::to_string(error_number);
  text += ')';
  return text;
}

}  // namespace qls
