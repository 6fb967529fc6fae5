// SPDX-License-Identifier: Apache-2.0
#include "common/internal_error.h"

#include <cstdlib>

#include "common/output.h"

namespace qls {

void internal_error(std::string_view what) {
  write_or_exit(Stream::Stderr, report_line({"internal error: ", what}));
  std::abort();
}

}  // namespace qls
