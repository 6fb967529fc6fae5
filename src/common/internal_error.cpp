// SPDX-License-Identifier: Apache-2.0
#include "common/internal_error.h"

#include <cstdlib>

#include "common/output.h"

namespace qls {

void internal_error(std::string_view what) {
  // Unchecked: a report that cannot be written must not turn the abort,
  // which tells the caller the launcher is at fault, into an ordinary status.
  (void)write_stream(Stream::Stderr, report_line({"internal error: ", what}));
  std::abort();
}

}  // namespace qls
