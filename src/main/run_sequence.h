// SPDX-License-Identifier: Apache-2.0
// Carrying out a run request: confine the process, then become the command.
#pragma once

#include "main/command_line.h"

namespace qls {

// Does not return when the command starts; otherwise it has written exactly
// one report to standard error, and one line to the report channel when the
// request names one, and returns 120, 121, 126 or 127 (1 when standard
// error refused the report).
int run_confined(const RunRequest& request);

}  // namespace qls
