// SPDX-License-Identifier: Apache-2.0
// The compiler on rule sets of every shape, judged against a reference that
// reads the verdict straight off the rule set.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/seccomp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <random>
#include <vector>

#include "support/filter_checks.h"
#include "support/reference_filter.h"
#include "syscall_filter/filter_compiler.h"

namespace qls::testing {
namespace {

using Width = ArgCondition::Width;

constexpr std::uint32_t MATCH = SECCOMP_RET_ERRNO | EACCES;
constexpr std::uint32_t NO_MATCH = SECCOMP_RET_TRACE | 7;

ArgCondition differs(std::uint8_t arg_index, Width width, std::uint64_t operand) {
  return {arg_index, width, ArgCondition::Comparison::NotEqual, operand};
}

ArgCondition equals(std::uint8_t arg_index, Width width, std::uint64_t operand) {
  return {arg_index, width, ArgCondition::Comparison::Equal, operand};
}

// The bits of `mask` compared, equal or different.
ArgCondition masked(std::uint8_t arg_index, Width width, ArgCondition::Comparison comparison,
                    std::uint64_t operand, std::uint64_t mask) {
  return {arg_index, width, comparison, operand, mask};
}

SyscallFilter filter_of(std::map<std::uint32_t, std::vector<SyscallRule>> entries,
                        std::map<std::uint32_t, std::uint32_t> other_actions = {}) {
  return {AUDIT_ARCH_X86_64, std::move(entries), MATCH, NO_MATCH, std::move(other_actions)};
}

// A rule set whose numbers from `from` up get `action`, x32 numbers killed
// or not.
SyscallFilter bounded(SyscallFilter filter, std::uint32_t from, std::uint32_t action,
                      bool kill_x32 = true) {
  filter.unknown_from = from;
  filter.unknown_action = action;
  filter.kill_x32_numbers = kill_x32;
  return filter;
}

// Entries 1, 4, 7, ...; every fifth matches any call, the others carry one
// condition on a varying argument and width.
SyscallFilter many_entries(std::size_t count) {
  std::map<std::uint32_t, std::vector<SyscallRule>> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i % 5 == 0) {
      entries[3 * i + 1] = {};
      continue;
    }
    const auto arg = static_cast<std::uint8_t>(i % 6);
    entries[3 * i + 1] = {
        SyscallRule{{differs(arg, i % 2 ? Width::Bits64 : Width::Bits32, 0x1'0000'0001ULL * i)}}};
  }
  return filter_of(std::move(entries));
}

// One number with many two-condition rules, so its body is long and the
// entries after it, and its early rules' way to the shared returns, are far.
SyscallFilter one_long_body(std::size_t rules) {
  std::vector<SyscallRule> body;
  for (std::uint64_t i = 0; i < rules; ++i) {
    body.push_back({{differs(0, Width::Bits64, i << 32 | i), differs(1, Width::Bits32, i)}});
  }
  return filter_of({{1, body}, {2, {SyscallRule{{differs(2, Width::Bits64, 9)}}}}, {3, {}}});
}

// Number 2 with `rules` one-condition rules, numbers 1 and 3 with one rule
// each: the comparison of 3 and the rule of 1 jump over the whole body of 2.
SyscallFilter body_of_rules(std::size_t rules) {
  std::vector<SyscallRule> body;
  for (std::uint64_t i = 0; i < rules; ++i) body.push_back({{differs(0, Width::Bits32, i)}});
  return filter_of({{1, {SyscallRule{{differs(1, Width::Bits32, 0x55)}}}},
                    {2, body},
                    {3, {SyscallRule{{differs(5, Width::Bits64, 0x77'0000'0077)}}}}});
}

// Calls that probe a rule set: each entry number and its neighbours, and the
// edges of the number range, with arguments that make each condition fail
// (the operand itself) or hold (values near it, differing in one half).
std::vector<seccomp_data> probing_calls(const SyscallFilter& filter, int per_number) {
  std::array<std::vector<std::uint64_t>, 6> operands;
  std::vector<std::uint64_t> near = {0, 1, ~0ULL, 0x1'0000'0000ULL};
  for (const auto& [nr, rules] : filter.entries) {
    for (const SyscallRule& rule : rules) {
      for (const ArgCondition& c : rule.conditions) {
        const std::uint64_t o = c.operand;
        const std::uint64_t m = c.mask;
        operands[c.arg_index].push_back(o);
        // Bits inside and outside the mask, changed one at a time or all.
        near.insert(near.end(), {o ^ 1, o ^ (1ULL << 32), o ^ (1ULL << 63), o & 0xFFFF'FFFF,
                                 o | 0xFFFF'FFFF'0000'0000, o & m, (o & m) | ~m, o ^ m, o ^ ~m,
                                 o ^ (m & (0 - m))});
      }
    }
  }
  std::vector<std::uint32_t> numbers = {0, 0x3FFF'FFFF, 0x4000'0000, 0xFFFF'FFFF};
  if (filter.unknown_from != 0) {
    const std::uint32_t from = filter.unknown_from;
    numbers.insert(numbers.end(), {from - 1, from, from + 1});
  }
  for (const auto& entry : filter.entries) {
    numbers.insert(numbers.end(), {entry.first - 1, entry.first, entry.first + 1});
  }

  std::mt19937_64 random(20240611);
  const auto pick = [&random](const std::vector<std::uint64_t>& from) {
    return from[random() % from.size()];
  };
  std::vector<seccomp_data> calls;
  for (const std::uint32_t nr : numbers) {
    for (int k = 0; k < per_number; ++k) {
      std::array<std::uint64_t, 6> args{};
      for (std::size_t slot = 0; slot < args.size(); ++slot) {
        const bool exact = !operands[slot].empty() && random() % 2 == 0;
        args[slot] = pick(exact ? operands[slot] : near);
      }
      calls.push_back(make_call(nr, args, k == 0 ? AUDIT_ARCH_I386 : filter.target_arch));
    }
  }
  return calls;
}

// Every probing call gets the reference verdict, and the probes reach both
// the action on match and the default action, so agreement means something.
void expect_agrees_with_reference(const SyscallFilter& filter, int per_number) {
  auto compiled = compile_syscall_filter(filter);
  ASSERT_TRUE(compiled.ok()) << describe_compile_error(compiled.error());
  const std::vector<sock_filter>& program = compiled.value().instructions;
  int matches = 0;
  int defaults = 0;
  for (const seccomp_data& call : probing_calls(filter, per_number)) {
    const std::uint32_t expected = reference_verdict(filter, call);
    const std::uint64_t actual = verdict_of(program, call);
    if (actual != expected) {
      ADD_FAILURE() << "nr " << static_cast<std::uint32_t>(call.nr) << " arch " << call.arch
                    << " args " << call.args[0] << " " << call.args[1] << " " << call.args[2] << " "
                    << call.args[3] << " " << call.args[4] << " " << call.args[5] << ": expected "
                    << expected << ", got " << actual;
      return;
    }
    matches += expected != filter.default_action && expected != FOREIGN_ARCH_ACTION;
    defaults += expected == filter.default_action;
  }
  EXPECT_GT(defaults, 0);
  if (!filter.entries.empty()) {
    EXPECT_GT(matches, 0);
  }
}

bool has_far_jump(const FilterProgram& program) {
  return std::any_of(program.instructions.begin(), program.instructions.end(),
                     [](const sock_filter& insn) { return insn.code == (BPF_JMP | BPF_JA); });
}

TEST(CompileSyscallFilter, AgreesWithTheRuleSet) {
  struct Case {
    const char* name;
    SyscallFilter filter;
    bool needs_far_jumps;  // the large ones get fewer calls per number
  };
  const Case cases[] = {
      {"no entries", filter_of({}), false},
      {"several rules under one number",
       filter_of({{10,
                   {SyscallRule{{differs(0, Width::Bits32, 5), differs(1, Width::Bits64, 7)}},
                    SyscallRule{{differs(2, Width::Bits64, 0x1'0000'0000)}},
                    SyscallRule{{differs(0, Width::Bits32, 6)}}}},
                  {20, {}},
                  {30, {SyscallRule{{differs(5, Width::Bits32, 0)}}}}}),
       false},
      {"64-bit conditions on every argument",
       filter_of({{0,
                   {SyscallRule{{differs(0, Width::Bits64, 0), differs(1, Width::Bits64, ~0ULL),
                                 differs(2, Width::Bits64, 0xFFFF'FFFF'0000'0000),
                                 differs(3, Width::Bits64, 0x0000'0000'FFFF'FFFF),
                                 differs(4, Width::Bits64, 0x8000'0000'0000'0001),
                                 differs(5, Width::Bits64, 0x1234'5678'9ABC'DEF0)}}}}}),
       false},
      {"32-bit conditions ignore the operand's high half",
       filter_of({{5, {SyscallRule{{differs(3, Width::Bits32, 0xDEAD'BEEF'0000'0042)}}}}}), false},
      {"both widths on one argument",
       filter_of({{7,
                   {SyscallRule{{differs(0, Width::Bits32, 7),
                                 differs(0, Width::Bits64, 0x5'0000'0007)}}}}}),
       false},
      {"equality of either width",
       filter_of({{16,
                   {SyscallRule{{equals(1, Width::Bits32, 0xFFFF'0000'0000'5412)}},
                    SyscallRule{{equals(1, Width::Bits64, 0x1'0000'541C)}},
                    SyscallRule{{equals(2, Width::Bits64, 0), equals(3, Width::Bits32, ~0ULL)}}}}}),
       false},
      {"equality and inequality in one rule",
       filter_of({{9,
                   {SyscallRule{{equals(0, Width::Bits64, 0x8000'0000'0000'0000),
                                 differs(0, Width::Bits32, 1), differs(4, Width::Bits64, 4)}},
                    SyscallRule{{differs(1, Width::Bits32, 2), equals(1, Width::Bits32, 3)}}}}}),
       false},
      {"numbers at the edges of the range",
       filter_of({{0, {}},
                  {0x3FFF'FFFF, {SyscallRule{{differs(0, Width::Bits32, 1)}}}},
                  {0x4000'0000, {}},
                  {0xFFFF'FFFF, {}}}),
       false},
      {"masked comparisons of either width",
       filter_of(
           {{16,
             {SyscallRule{
                  {masked(1, Width::Bits32, ArgCondition::Comparison::Equal, 0x4B00, 0xFFFF'FF00)}},
              SyscallRule{{masked(1, Width::Bits32, ArgCondition::Comparison::Equal, 0x1'0000'8B00,
                                  0xFFFF'FF01)}},
              SyscallRule{{masked(4, Width::Bits64, ArgCondition::Comparison::Equal, 4, 4)}},
              SyscallRule{{masked(2, Width::Bits64, ArgCondition::Comparison::NotEqual,
                                  0x8000'0000'0000'0000, 0xF000'0000'0000'0000)}},
              SyscallRule{{masked(3, Width::Bits64, ArgCondition::Comparison::Equal,
                                  0x1234'0000'0000'5678, 0xFFFF'0000'0000'FFFF)}}}},
            {17,
             {SyscallRule{{differs(1, Width::Bits32, 0x4B31), differs(1, Width::Bits32, 0x4B33),
                           masked(1, Width::Bits32, ArgCondition::Comparison::Equal, 0x4B00,
                                  0xFFFF'FF00)}}}}}),
       false},
      {"operand bits outside the mask, and masks of nothing",
       filter_of(
           {{30,
             {SyscallRule{{masked(0, Width::Bits32, ArgCondition::Comparison::Equal, 0xFF, 0x0F)}},
              SyscallRule{{masked(1, Width::Bits64, ArgCondition::Comparison::NotEqual, 5, 0),
                           differs(2, Width::Bits32, 7)}},
              SyscallRule{{masked(3, Width::Bits32, ArgCondition::Comparison::Equal, 1,
                                  0xFFFF'FFFF'0000'0000)}}}},
            {31,
             {SyscallRule{{masked(0, Width::Bits64, ArgCondition::Comparison::Equal, 0, 0)}}}}}),
       false},
      {"runs of rules on one word, whole and masked",
       filter_of({{16,
                   {SyscallRule{{equals(1, Width::Bits32, 0x5412)}},
                    SyscallRule{{equals(1, Width::Bits32, 0x541C)}},
                    SyscallRule{{masked(1, Width::Bits32, ArgCondition::Comparison::Equal, 0x89F0,
                                        0xFFFF'FFF0)}},
                    SyscallRule{{equals(1, Width::Bits32, 0x8914)}},
                    SyscallRule{{equals(1, Width::Bits64, 0x8914)}},
                    SyscallRule{{differs(1, Width::Bits32, 0x8922), equals(0, Width::Bits32, 3)}},
                    SyscallRule{{equals(1, Width::Bits32, 0x8922)}}}}}),
       false},
      {"other actions on match for some numbers",
       filter_of({{10, {}},
                  {11, {SyscallRule{{differs(0, Width::Bits32, 0)}}}},
                  {12, {}},
                  {13, {SyscallRule{{equals(1, Width::Bits32, 9)}}}}},
                 {{10, SECCOMP_RET_ERRNO | ENOSYS},
                  {11, SECCOMP_RET_ERRNO | ENOSYS},
                  {13, SECCOMP_RET_KILL_PROCESS},
                  {14, SECCOMP_RET_TRAP},
                  {12, MATCH}}),
       false},
      {"numbers past the table, x32 numbers killed",
       bounded(filter_of({{10, {}}, {472, {SyscallRule{{equals(0, Width::Bits32, 1)}}}}}), 472,
               SECCOMP_RET_ERRNO | ENOSYS),
       false},
      {"numbers past the table, no x32 numbers",
       bounded(filter_of({{10, {}}, {471, {SyscallRule{{equals(0, Width::Bits32, 1)}}}}}), 472,
               SECCOMP_RET_ERRNO | ENOSYS, false),
       false},
      {"numbers past the table answered as an entry is",
       bounded(filter_of({{10, {}}, {11, {}}}, {{11, SECCOMP_RET_ERRNO | ENOSYS}}), 12,
               SECCOMP_RET_ERRNO | ENOSYS),
       false},
      {"a table that ends past the x32 bit",
       bounded(filter_of({{10, {}}, {0x4000'0001, {}}}), 0x4000'0002, SECCOMP_RET_ERRNO | ENOSYS),
       false},
      {"a table that ends past the x32 bit, no x32 numbers",
       bounded(filter_of({{10, {}}, {0x4000'0001, {}}}), 0x4000'0002, SECCOMP_RET_ERRNO | ENOSYS,
               false),
       false},
      {"many entries", many_entries(300), true},
      {"one long body", one_long_body(120), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_agrees_with_reference(c.filter, c.needs_far_jumps ? 6 : 64);
    if (c.needs_far_jumps) {
      auto compiled = compile_syscall_filter(c.filter);
      ASSERT_TRUE(compiled.ok());
      EXPECT_TRUE(has_far_jump(compiled.value()));
    }
  }
}

// A list of values of one argument, like a list of ioctl requests, is
// compared after a single load of that argument.
TEST(CompileSyscallFilter, LoadsAnArgumentOnceForARunOfRulesOnIt) {
  std::vector<SyscallRule> rules;
  for (std::uint32_t i = 0; i < 40; ++i) rules.push_back({{equals(1, Width::Bits32, 0x8900 + i)}});
  const SyscallFilter filter = filter_of({{16, rules}});
  auto compiled = compile_syscall_filter(filter);
  ASSERT_TRUE(compiled.ok());
  const auto loads = std::count_if(
      compiled.value().instructions.begin(), compiled.value().instructions.end(),
      [](const sock_filter& insn) { return insn.code == (BPF_LD | BPF_W | BPF_ABS); });
  EXPECT_EQ(loads, 3);  // the architecture, the number, the request
  expect_agrees_with_reference(filter, 64);
}

// The most instructions any probing call of `filter` runs.
std::size_t longest_path(const SyscallFilter& filter, const std::vector<seccomp_data>& calls) {
  auto compiled = compile_syscall_filter(filter);
  EXPECT_TRUE(compiled.ok());
  if (!compiled.ok()) return 0;
  std::size_t longest = 0;
  for (const seccomp_data& call : calls) {
    std::size_t executed = 0;
    EXPECT_TRUE(run_bpf(compiled.value().instructions, call, &executed).ok());
    longest = std::max(longest, executed);
  }
  return longest;
}

// A long list of requests of one argument (single values, runs of
// consecutive ones, a range given by a mask of leading bits), beside rules
// whose equality on the same argument masks bits in the middle (their
// ranges overlap the list and each other), a rule with exceptions, and a
// rule on another argument: the argument is searched, so every call takes a
// few tests however long the list, and the verdicts stay the rule set's.
SyscallFilter request_list(std::uint32_t requests) {
  std::vector<SyscallRule> rules;
  for (std::uint32_t i = 0; i < requests; ++i) {
    const std::uint32_t value = 0x4000'0000U + 0x1'0000U * (i % 7) + 0x100U * (i / 3) + i % 3;
    rules.push_back({{equals(1, Width::Bits32, value)}});
  }
  rules.push_back({{masked(1, Width::Bits32, ArgCondition::Comparison::Equal, 0x89E0, ~0xFU)}});
  rules.push_back(
      {{masked(1, Width::Bits32, ArgCondition::Comparison::Equal, 0x4000'0105, 0xC000'FFFF)}});
  rules.push_back(
      {{masked(1, Width::Bits32, ArgCondition::Comparison::Equal, 0x4000'0302, 0xC000'FFFF)}});
  rules.push_back({{differs(1, Width::Bits32, 0x4B31), differs(1, Width::Bits32, 0x4B44),
                    masked(1, Width::Bits32, ArgCondition::Comparison::Equal, 0x4B00, ~0xFFU)}});
  rules.push_back({{equals(2, Width::Bits64, 0x5'0000'0007), equals(1, Width::Bits32, 0x77)}});
  return filter_of({{16, rules}, {17, {SyscallRule{{equals(1, Width::Bits32, 5)}}}}});
}

TEST(CompileSyscallFilter, SearchesALongListOfValuesOfOneArgument) {
  for (const std::uint32_t requests : {4U, 40U, 400U}) {
    SCOPED_TRACE(::testing::Message() << requests << " requests");
    const SyscallFilter filter = request_list(requests);
    expect_agrees_with_reference(filter, 256);
    std::vector<seccomp_data> calls = probing_calls(filter, 64);
    // Values in the middle of the list, where a linear walk is longest.
    for (std::uint32_t i = 0; i < requests; ++i) {
      calls.push_back(make_call(16, {0, 0x4000'0000U + 0x1'0000U * 6 + 0x100U * (i / 3) + 3}));
    }
    // Of the 400 values, a linear list would take up to 400 tests.
    EXPECT_LE(longest_path(filter, calls), 30U);
  }
}

// A family of requests refused by its type byte but for many allowed ones
// (each a difference on the same word), beside single requests inside and
// outside the family: the allowed values are searched too, not compared in
// turn, and an allowed value another rule refuses stays refused.
TEST(CompileSyscallFilter, SearchesTheAllowedValuesOfAFamily) {
  std::vector<ArgCondition> family;
  for (std::uint32_t i = 0; i < 40; ++i)
    family.push_back(differs(1, Width::Bits32, 0x4B01 + 3 * i));
  family.push_back(masked(1, Width::Bits32, ArgCondition::Comparison::Equal, 0x4B00, ~0xFFU));
  const SyscallFilter filter =
      filter_of({{16,
                  {SyscallRule{{equals(1, Width::Bits32, 0x5412)}}, SyscallRule{family},
                   SyscallRule{{equals(1, Width::Bits32, 0x4B04)}},
                   SyscallRule{{equals(1, Width::Bits32, 0x541C)}},
                   SyscallRule{{equals(1, Width::Bits32, 0x541D)}}}}});
  std::vector<seccomp_data> calls;
  for (std::uint64_t request = 0x4AF0; request < 0x4C10; ++request) {
    for (const std::uint64_t high : {std::uint64_t{0}, std::uint64_t{1} << 32}) {
      calls.push_back(make_call(16, {0, request | high}));
    }
  }
  auto compiled = compile_syscall_filter(filter);
  ASSERT_TRUE(compiled.ok());
  for (const seccomp_data& call : calls) {
    EXPECT_EQ(verdict_of(compiled.value().instructions, call), reference_verdict(filter, call))
        << std::hex << call.args[1];
  }
  EXPECT_EQ(verdict_of(compiled.value().instructions, make_call(16, {0, 0x4B04})), MATCH);
  EXPECT_EQ(verdict_of(compiled.value().instructions, make_call(16, {0, 0x4B07})), NO_MATCH);
  expect_agrees_with_reference(filter, 64);
  // Compared one by one, the last allowed value takes some 45 tests.
  EXPECT_LE(longest_path(filter, calls), 20U);
}

// Many numbers are told apart by a search over them, not by comparing each.
TEST(CompileSyscallFilter, FindsANumberAmongManyInAFewTests) {
  const SyscallFilter filter = many_entries(400);
  std::vector<seccomp_data> calls;
  for (std::uint32_t nr = 0; nr < 1300; ++nr) calls.push_back(make_call(nr, {1, 2, 3, 4, 5, 6}));
  EXPECT_LE(longest_path(filter, calls), 30U);
}

TEST(CompileSyscallFilter, JumpsExactlyAsFarAsAConditionalJumpReaches) {
  // Bodies of about 200 to 300 instructions put jumps at, just below and
  // just above the 255 a conditional jump can reach, with both targets far.
  for (std::size_t rules = 100; rules <= 150; ++rules) {
    SCOPED_TRACE(::testing::Message() << rules << " rules");
    expect_agrees_with_reference(body_of_rules(rules), 16);
  }
}

TEST(CompileSyscallFilter, ReachesTheLimitWithoutPassingIt) {
  // Grow the rule set until it no longer fits: the last one that does fills
  // the program nearly to BPF_MAXINSNS and must still be right.
  std::size_t count = 1;        // fits
  std::size_t too_many = 5000;  // does not fit
  while (too_many - count > 1) {
    const std::size_t middle = (count + too_many) / 2;
    (compile_syscall_filter(many_entries(middle)).ok() ? count : too_many) = middle;
  }
  auto refused = compile_syscall_filter(many_entries(count + 1));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), FilterCompileError::ProgramTooLong);

  const SyscallFilter largest = many_entries(count);
  auto compiled = compile_syscall_filter(largest);
  ASSERT_TRUE(compiled.ok());
  EXPECT_LE(compiled.value().instructions.size(), std::size_t{BPF_MAXINSNS});
  EXPECT_GT(compiled.value().instructions.size(), std::size_t{BPF_MAXINSNS} - 16);
  expect_agrees_with_reference(largest, 2);
}

TEST(CompileSyscallFilter, RefusesWhatItCannotCompile) {
  struct Case {
    const char* name;
    SyscallFilter filter;
    FilterCompileError error;
  };
  const Case cases[] = {
      {"argument 6", filter_of({{1, {SyscallRule{{differs(6, Width::Bits32, 0)}}}}}),
       FilterCompileError::ArgIndexOutOfRange},
      {"argument 255 after a valid one",
       filter_of(
           {{1, {SyscallRule{{differs(0, Width::Bits32, 0), differs(255, Width::Bits64, 0)}}}}}),
       FilterCompileError::ArgIndexOutOfRange},
      {"a rule without conditions", filter_of({{1, {SyscallRule{}}}}),
       FilterCompileError::EmptyRule},
      {"far too many entries", many_entries(5000), FilterCompileError::ProgramTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto compiled = compile_syscall_filter(c.filter);
    ASSERT_FALSE(compiled.ok());
    EXPECT_EQ(compiled.error(), c.error);
  }
}

// A view names its conditions and actions by position: a row that points
// past them, rows out of order, or one number with two actions would give
// a program that judges calls the view never described.
TEST(CompileSyscallFilter, RefusesAMalformedView) {
  const ArgCondition conditions[] = {differs(0, Width::Bits32, 1), equals(1, Width::Bits64, 2)};
  const std::uint32_t actions[] = {MATCH, SECCOMP_RET_ERRNO | ENOSYS};
  struct Case {
    const char* name;
    std::vector<SyscallRow> rows;
    FilterCompileError error;
  };
  const Case cases[] = {
      {"conditions past the end", {{1, 1, 2, 0}}, FilterCompileError::MalformedView},
      {"first condition past the end", {{1, 3, 0, 0}}, FilterCompileError::MalformedView},
      {"an action it lacks", {{1, 0, 1, 2}}, FilterCompileError::MalformedView},
      {"rows out of order", {{5, 0, 1, 0}, {4, 1, 1, 0}}, FilterCompileError::MalformedView},
      {"one number, two actions", {{4, 0, 1, 0}, {4, 1, 1, 1}}, FilterCompileError::MalformedView},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto compiled = compile_syscall_filter(
        SyscallFilterView{AUDIT_ARCH_X86_64, c.rows, conditions, actions, NO_MATCH, true});
    ASSERT_FALSE(compiled.ok());
    EXPECT_EQ(compiled.error(), c.error);
  }
  // The same rows in order, each number with one action, compile.
  const SyscallRow sound[] = {{4, 0, 1, 0}, {4, 1, 1, 0}, {5, 0, 0, 1}};
  EXPECT_TRUE(compile_syscall_filter(
                  SyscallFilterView{AUDIT_ARCH_X86_64, sound, conditions, actions, NO_MATCH, true})
                  .ok());
}

}  // namespace
}  // namespace qls::testing
