// SPDX-License-Identifier: Apache-2.0
// The failure of one confinement step: its whole message text, nothing else.
#pragma once

#include <string>

#include "common/result.h"

namespace qls {

struct ConfineError {
  std::string text;  // e.g. "Landlock: failed to add a rule: Bad file descriptor (os error 9)"
  // The system error the text ends with, 0 when the failure has none. Only
  // the report channel reads it; the text already shows it to a person.
  int error_number = 0;
};

// What a confinement step that produces nothing returns.
using ConfineStatus = Result<Done, ConfineError>;

}  // namespace qls
