// SPDX-License-Identifier: Apache-2.0
// What the binary tests of escapes and faults share about a run's outcome.
#pragma once

#include <signal.h>

#include <string>

#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace qls::testing {

// How a run ended, as one word for tables and messages: "exit N" or the
// signal's name.
inline std::string ending(const RunOutcome& outcome) {
  if (outcome.signal != 0) {
    const char* name = ::sigabbrev_np(outcome.signal);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(outcome.signal);
  }
  return "exit " + std::to_string(outcome.exit_status);
}

}  // namespace qls::testing
