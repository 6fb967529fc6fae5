// SPDX-License-Identifier: Apache-2.0
// The failure of one confinement step: its whole message text, nothing else.
#pragma once

#include <string>

#include "common/result.h"

namespace qls {

struct ConfineError {
  std::string text;  // e.g. "Landlock: failed to add a rule: Bad file descriptor (os error 9)"
};

// What a confinement step that produces nothing returns.
using ConfineStatus = Result<Done, ConfineError>;

}  // namespace qls
