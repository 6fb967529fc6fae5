// SPDX-License-Identifier: Apache-2.0
#include <string_view>
#include <vector>

#include "main/entry_point.h"
#include "main/startup.h"

int main(int argc, char** argv) {
  qls::prepare_process();
  // With argc 0 there is no program name to skip, so the range is empty rather than reversed.
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return qls::entry_point(args);
}
