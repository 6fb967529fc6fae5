// SPDX-License-Identifier: Apache-2.0
// How a fuzz target reports a broken property: it names the property and
// aborts, so libFuzzer keeps the input as a crash and CI fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qls::fuzzing {

inline void check(bool holds, std::string_view property, std::string_view detail) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %.*s\n  %.*s\n", static_cast<int>(property.size()),
               property.data(), static_cast<int>(detail.size() > 4096 ? 4096 : detail.size()),
               detail.data());
  std::abort();
}

}  // namespace qls::fuzzing
