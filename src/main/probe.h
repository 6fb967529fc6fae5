// SPDX-License-Identifier: Apache-2.0
// The probe: can this kernel enforce the confinement?
#pragma once

#include <string>

#include "fs_policy/access_policy.h"

namespace qls {

struct ProbeReport {
  LandlockAbi landlock_abi = 0;
  bool supported = false;
};

// {"version":"…","landlock_abi":N,"supported":true|false}\n
std::string probe_line(const ProbeReport& report);

// Writes the report line (and, when unsupported, the reason line) and
// returns 0 or 120.
int run_probe();

}  // namespace qls
