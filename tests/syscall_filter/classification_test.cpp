// SPDX-License-Identifier: Apache-2.0
// The table is complete: every call of the installed x86-64 header and every
// request of the listed ioctl headers has a row or a class, under the
// header's own name and number; and what the classes say is what the built
// filter does.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/seccomp.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/filter_checks.h"
#include "syscall_filter/filter_policy.h"
#include "syscall_filter/refusal_table.h"
#include "syscall_filter/syscall_filter.h"

namespace qls::testing {
namespace {

constexpr std::uint32_t ALLOW = SECCOMP_RET_ALLOW;
constexpr std::uint32_t REFUSE = SECCOMP_RET_ERRNO | EPERM;
constexpr std::uint32_t IOCTL = 16;

const std::string INCLUDE = QLS_SYSTEM_INCLUDE;

// The header's lines, continuations joined, without what `#if 0` leaves out.
std::vector<std::string> header_lines(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::vector<std::string> lines;
  int skipping = 0;  // depth of conditionals inside an `#if 0`
  std::string joined;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\\') {
      joined.append(line, 0, line.size() - 1).append(" ");
      continue;
    }
    line.insert(0, joined);
    joined.clear();
    static const std::regex IF_ZERO(R"(^\s*#\s*if\s+0\b)");
    static const std::regex IF_ANY(R"(^\s*#\s*if)");
    static const std::regex END_IF(R"(^\s*#\s*endif)");
    if (skipping > 0) {
      if (std::regex_search(line, IF_ANY)) ++skipping;
      if (std::regex_search(line, END_IF)) --skipping;
      continue;
    }
    if (std::regex_search(line, IF_ZERO)) {
      skipping = 1;
      continue;
    }
    lines.push_back(line);
  }
  return lines;
}

std::map<std::string, std::uint32_t> calls_of_header() {
  std::map<std::string, std::uint32_t> calls;
  static const std::regex NR(R"(^#define __NR_(\w+)\s+(\d+)\s*$)");
  for (const std::string& line : header_lines(QLS_UNISTD_HEADER)) {
    std::smatch match;
    if (std::regex_match(line, match, NR)) {
      calls[match[1]] = static_cast<std::uint32_t>(std::stoul(match[2]));
    }
  }
  return calls;
}

// Requests of an ioctl header: names defined by _IO, _IOR, _IOW or _IOWR
// (their numbers are checked where the table is compiled), and names
// defined as a number of the family's range.
std::map<std::string, std::optional<std::uint32_t>> requests_of_header(const std::string& header,
                                                                       std::uint32_t first,
                                                                       std::uint32_t last) {
  std::map<std::string, std::optional<std::uint32_t>> requests;
  static const std::regex ENCODED(R"(^#define\s+(\w+)\s+_IO(R|W|WR)?\s*\()");
  static const std::regex NUMBER(R"(^#define\s+(\w+)\s+(0x[0-9A-Fa-f]+)\b)");
  for (const std::string& line : header_lines(std::string(INCLUDE).append("/").append(header))) {
    std::smatch match;
    if (std::regex_search(line, match, ENCODED)) {
      requests[match[1]] = std::nullopt;
    } else if (std::regex_search(line, match, NUMBER)) {
      const auto value = static_cast<std::uint32_t>(std::stoul(match[2], nullptr, 16));
      if (value >= first && value <= last) requests[match[1]] = value;
    }
  }
  return requests;
}

// The number of every unconditional row, and of every conditional one.
std::set<std::uint32_t> refused_numbers(bool unconditional) {
  std::set<std::uint32_t> numbers;
  for (const Refusal& row : x86_64_refusals()) {
    if ((row.when.count == 0) == unconditional) numbers.insert(row.number);
  }
  return numbers;
}

TEST(CallTable, ClassifiesEveryCallOfTheInstalledHeader) {
  const std::map<std::string, std::uint32_t> header = calls_of_header();
  ASSERT_GT(header.size(), 300U) << QLS_UNISTD_HEADER;
  std::map<std::uint32_t, std::string> classified;  // number -> the class or row
  const std::set<std::uint32_t> whole = refused_numbers(true);
  for (const Refusal& row : x86_64_refusals()) classified.emplace(row.number, "a refusal row");
  for (const Classified& group : x86_64_call_classes()) {
    for (const Named& call : group.members) {
      SCOPED_TRACE(call.name);
      EXPECT_FALSE(whole.contains(call.number)) << "refused whatever its arguments, yet classed";
      if (classified.contains(call.number) && classified[call.number] != "a refusal row") {
        ADD_FAILURE() << "classed twice: " << classified[call.number] << ", " << group.title;
      }
      classified[call.number] = std::string(group.title);
    }
  }
  for (const auto& [name, number] : header) {
    EXPECT_TRUE(classified.contains(number)) << name << " (" << number << ") has no row or class";
  }
  // A call refused only on conditions has a class for what its other uses do.
  for (const std::uint32_t number : refused_numbers(false)) {
    EXPECT_NE(classified[number], "a refusal row") << number << " has no class";
  }
}

TEST(CallTable, NamesEveryCallAsTheInstalledHeaderDoes) {
  const std::map<std::string, std::uint32_t> header = calls_of_header();
  std::uint32_t highest = 0;
  std::set<std::uint32_t> header_numbers;
  for (const auto& [name, number] : header) {
    highest = std::max(highest, number);
    header_numbers.insert(number);
  }
  std::map<std::uint32_t, std::string> names;
  const auto check = [&](std::string_view name, std::uint32_t number) {
    SCOPED_TRACE(std::string(name));
    const auto known = header.find(std::string(name));
    if (known != header.end()) {
      EXPECT_EQ(number, known->second);
    } else {
      // Only a call newer than the header may be missing from it: past its
      // highest number, or (x86-64's probe trampolines) under a number it
      // leaves free.
      EXPECT_TRUE(number > highest || !header_numbers.contains(number))
          << "not in the header, yet the header has its number";
    }
    const auto [at, fresh] = names.emplace(number, std::string(name));
    EXPECT_TRUE(fresh || at->second == name) << number << " is also " << at->second;
  };
  for (const Refusal& row : x86_64_refusals()) check(row.name, row.number);
  for (const Classified& group : x86_64_call_classes()) {
    for (const Named& call : group.members) check(call.name, call.number);
  }
}

// The boundary past which the filter answers ENOSYS is one past the
// highest number the table knows: no known call lies beyond it, and no
// number below it is unknown at the top.
TEST(CallTable, EndsWhereTheFilterStartsAnsweringEnosys) {
  std::uint32_t highest = 0;
  for (const Refusal& row : x86_64_refusals()) highest = std::max(highest, row.number);
  for (const Classified& group : x86_64_call_classes()) {
    for (const Named& call : group.members) highest = std::max(highest, call.number);
  }
  EXPECT_EQ(X86_64_UNKNOWN_FROM, highest + 1);
  // aarch64's own calls lie below the unified numbering's; the newer ones
  // share x86-64's numbers from 424 on.
  std::uint32_t aarch64_highest = 0;
  for (const HeaderCall& call : AARCH64_HEADER_CALLS) {
    aarch64_highest = std::max(aarch64_highest, call.number);
  }
  for (const Refusal& row : aarch64_refusals()) {
    aarch64_highest = std::max(aarch64_highest, row.number);
  }
  for (const Classified& group : x86_64_call_classes()) {
    for (const Named& call : group.members) {
      if (call.number >= 424) aarch64_highest = std::max(aarch64_highest, call.number);
    }
  }
  EXPECT_EQ(AARCH64_UNKNOWN_FROM, aarch64_highest + 1);
}

// x86-64's program, built on either target.
class BuiltProgram : public BuiltFilterTest {
 protected:
  BuiltProgram() : BuiltFilterTest("x86_64", AUDIT_ARCH_X86_64) {}
};

TEST_F(BuiltProgram, AllowsTheClassedCallsAndRefusesTheRefusedOnes) {
  const std::set<std::uint32_t> conditional = refused_numbers(false);
  for (const Classified& group : x86_64_call_classes()) {
    for (const Named& call : group.members) {
      if (conditional.contains(call.number)) continue;  // its rows are judged apart
      SCOPED_TRACE(call.name);
      EXPECT_EQ(verdict(call.number, {}), ALLOW);
      EXPECT_EQ(verdict(call.number, {~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL}), ALLOW);
    }
  }
  for (const Refusal& row : x86_64_refusals()) {
    if (row.when.count != 0) continue;
    SCOPED_TRACE(row.name);
    EXPECT_EQ(verdict(row.number, {~0ULL, 1, 2, 3, 4, 5}), action_of(row.answer));
  }
}

struct ListedHeader {
  const char* header;
  std::uint32_t first;  // the range of its requests defined as plain numbers
  std::uint32_t last;
};

// The headers whose requests are classified one by one.
constexpr ListedHeader LISTED_HEADERS[] = {
    {"linux/fs.h", 1, 0},
    {"linux/btrfs.h", 1, 0},
    {"linux/fsverity.h", 1, 0},
    {"linux/fscrypt.h", 1, 0},
    {"linux/f2fs.h", 1, 0},
    {"linux/if_bridge.h", 1, 0},
    {"linux/sockios.h", 0x8900, 0x89FF},
    {"linux/kd.h", 0x4B00, 0x4BFF},
    {"linux/vt.h", 0x5600, 0x56FF},
};

const IoctlFamily* family_of(std::string_view header) {
  for (const IoctlFamily& family : ioctl_families()) {
    if (family.header == header) return &family;
  }
  return nullptr;
}

TEST(IoctlFamilies, ClassifyEveryRequestOfTheirHeaders) {
  std::size_t seen = 0;
  for (const ListedHeader& listed : LISTED_HEADERS) {
    SCOPED_TRACE(listed.header);
    const IoctlFamily* family = family_of(listed.header);
    ASSERT_NE(family, nullptr) << "no family for the header";
    std::map<std::string_view, std::uint32_t> classified;
    for (const Classified& group : family->classes) {
      for (const Named& request : group.members) {
        EXPECT_TRUE(classified.emplace(request.name, request.number).second)
            << request.name << " is classed twice";
      }
    }
    for (const auto& [name, value] : requests_of_header(listed.header, listed.first, listed.last)) {
      ++seen;
      const auto known = classified.find(name);
      if (known == classified.end()) {
        ADD_FAILURE() << name << " has no class";
      } else if (value) {
        EXPECT_EQ(known->second, *value) << name;
      }
    }
  }
  EXPECT_GT(seen, 250U);  // the headers were read
}

// What each class says of its requests is what the built filter does with
// them, on any descriptor, whatever the high half of the request's slot.
TEST_F(BuiltProgram, AnswersEachRequestAsItsClassSays) {
  std::size_t refused = 0;
  for (const IoctlFamily& family : ioctl_families()) {
    for (const Classified& group : family.classes) {
      const std::uint32_t expected = group.treatment == Treatment::Refused ? REFUSE : ALLOW;
      for (const Named& request : group.members) {
        SCOPED_TRACE(::testing::Message() << family.header << " " << request.name);
        EXPECT_EQ(verdict(IOCTL, {3, request.number}), expected);
        EXPECT_EQ(verdict(IOCTL, {0, 0xFFFF'FFFF'0000'0000 | request.number, 7}), expected);
        refused += expected == REFUSE;
      }
    }
  }
  EXPECT_GT(refused, 100U);
}

// aarch64's header, as the build read it from the cross toolchain: every
// call has a row under its aarch64 number, or the class its name has on
// x86-64; and the built aarch64 program does what that class says.
TEST(CallTable, ClassifiesEveryCallOfAarch64sHeader) {
  const std::span<const HeaderCall> header = AARCH64_HEADER_CALLS;
  ASSERT_GT(header.size(), 280U);
  std::map<std::string_view, const Classified*> classes;
  for (const Classified& group : x86_64_call_classes()) {
    for (const Named& call : group.members) classes.emplace(call.name, &group);
  }
  std::set<std::uint32_t> unconditional;
  std::set<std::string_view> rows;
  for (const Refusal& row : aarch64_refusals()) {
    rows.insert(row.name);
    if (row.when.count == 0) unconditional.insert(row.number);
  }
  auto built = build_syscall_filter_for("aarch64");
  ASSERT_TRUE(built.ok());
  const auto verdict = [&](std::uint32_t nr, std::array<std::uint64_t, 6> args) {
    return verdict_of(built.value().instructions, make_call(nr, args, AUDIT_ARCH_AARCH64));
  };
  for (const HeaderCall& call : header) {
    SCOPED_TRACE(::testing::Message() << call.name << " (" << call.number << ")");
    const bool has_row = rows.contains(call.name);
    const auto group = classes.find(call.name);
    ASSERT_TRUE(has_row || group != classes.end()) << "no row or class";
    if (unconditional.contains(call.number)) {
      EXPECT_EQ(group, classes.end()) << "refused whatever its arguments, yet classed";
      EXPECT_NE(verdict(call.number, {~0ULL, 1, 2, 3, 4, 5}), ALLOW);
    } else if (!has_row) {
      EXPECT_EQ(verdict(call.number, {}), ALLOW);
      EXPECT_EQ(verdict(call.number, {~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL, ~0ULL}), ALLOW);
    }
  }
  // Every row's call is the header's call of that number.
  for (const Refusal& row : aarch64_refusals()) {
    if (row.name == "open_tree_attr") continue;  // newer than the installed header
    const auto known = std::find_if(header.begin(), header.end(),
                                    [&](const HeaderCall& call) { return call.name == row.name; });
    ASSERT_NE(known, header.end()) << row.name;
    EXPECT_EQ(known->number, row.number) << row.name;
  }
}

}  // namespace
}  // namespace qls::testing
