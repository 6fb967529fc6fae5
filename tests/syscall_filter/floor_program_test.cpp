// SPDX-License-Identifier: Apache-2.0
// The benchmark's floor program carries a copy of the launcher's filter, so
// that the kernel checks and caches the same program in both; a copy that
// has fallen behind would make the benchmark compare different work.
#include <gtest/gtest.h>
#include <linux/filter.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/filter_checks.h"
#include "syscall_filter/syscall_filter.h"

namespace qls::testing {
namespace {

// The rows "{code, jt, jf, k}," of the array that follows `FILTER[] = {`.
std::vector<sock_filter> program_in(const std::string& source) {
  std::vector<sock_filter> program;
  std::string::size_type at = source.find("FILTER[] = {");
  if (at == std::string::npos) return program;
  const std::string::size_type end = source.find("};", at);
  for (at = source.find('{', at + 12); at < end; at = source.find('{', at + 1)) {
    const char* cursor = source.c_str() + at + 1;
    unsigned long fields[4] = {};
    for (unsigned long& field : fields) {
      char* after = nullptr;
      field = std::strtoul(cursor, &after, 0);  // decimal or 0x-hexadecimal
      if (after == cursor) return {};
      cursor = after + (*after == ',' ? 1 : 0);
    }
    program.push_back(
        sock_filter{static_cast<std::uint16_t>(fields[0]), static_cast<std::uint8_t>(fields[1]),
                    static_cast<std::uint8_t>(fields[2]), static_cast<std::uint32_t>(fields[3])});
  }
  return program;
}

TEST(FloorProgram, IsTheLaunchersOwnFilter) {
  std::ifstream file(QLS_FLOOR_SOURCE);
  ASSERT_TRUE(file) << QLS_FLOOR_SOURCE;
  const std::string source{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const std::vector<sock_filter> copied = program_in(source);
  ASSERT_FALSE(copied.empty()) << "no FILTER array in " << QLS_FLOOR_SOURCE;
  auto built = build_syscall_filter();
  ASSERT_TRUE(built.ok()) << built.error().text;
  expect_same_program(std::move(built).value().instructions, copied);
}

}  // namespace
}  // namespace qls::testing
