// SPDX-License-Identifier: Apache-2.0
// Compiles a SyscallFilter into classic BPF for the kernel's seccomp.
//
// The program's shape, first instruction to last:
//   check the architecture, refuse x32 numbers, compare the number with each
//   entry in ascending order, then one body per entry (its rules, each a run of
//   condition tests), and finally the three shared returns.
#include "syscall_filter/filter_compiler.h"

#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/build_target.h"
#include "syscall_filter/bpf_emitter.h"

namespace qls {
namespace {

static_assert(FOREIGN_ARCH_ACTION == SECCOMP_RET_KILL_PROCESS);
static_assert(X32_SYSCALL_BIT == __X32_SYSCALL_BIT);

constexpr std::uint32_t NR_OFFSET = offsetof(seccomp_data, nr);
constexpr std::uint32_t ARCH_OFFSET = offsetof(seccomp_data, arch);

constexpr std::uint32_t arg_offset(std::uint8_t index) {
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + std::size_t{8} * index);
}
// The kernel reads 32-bit words in the machine's byte order; on the one
// target, little-endian, the low half of a 64-bit argument slot comes first.
constexpr std::uint32_t arg_low_offset(std::uint8_t index) { return arg_offset(index); }
constexpr std::uint32_t arg_high_offset(std::uint8_t index) { return arg_offset(index) + 4U; }
static_assert(arg_low_offset(0) == 16 && arg_high_offset(5) == 60);

static_assert(BPF_MAXINSNS == 4096);

constexpr std::uint8_t MAX_ARG_INDEX = 5;

using Label = BackwardEmitter::Label;

Label emit_condition(BackwardEmitter& out, const ArgCondition& condition, Label holds,
                     Label fails) {
  // Both comparisons test the same bits for equality; they only send the
  // answer opposite ways.
  const bool holds_when_equal = condition.comparison == ArgCondition::Comparison::Equal;
  const Label when_equal = holds_when_equal ? holds : fails;
  const Label when_different = holds_when_equal ? fails : holds;
  const auto low = static_cast<std::uint32_t>(condition.operand);
  const auto high = static_cast<std::uint32_t>(condition.operand >> 32);
  const std::uint8_t index = condition.arg_index;

  if (condition.width == ArgCondition::Width::Bits32) {
    return out.load(arg_low_offset(index), out.jump_if(BPF_JEQ, low, when_equal, when_different));
  }
  // The slot equals the operand when both halves do; the high half is read
  // only when the low halves are equal.
  const Label test_high = out.jump_if(BPF_JEQ, high, when_equal, when_different);
  const Label load_high = out.load(arg_high_offset(index), test_high);
  return out.load(arg_low_offset(index), out.jump_if(BPF_JEQ, low, load_high, when_different));
}

// The first rule whose conditions all hold gives `match`; none gives `no_match`.
Label emit_rules(BackwardEmitter& out, const std::vector<SyscallRule>& rules, Label match,
                 Label no_match) {
  if (rules.empty()) return match;
  Label next_rule = no_match;
  // Written backwards, like everything else. (std::views::reverse would say
  // it shorter, but clang-tidy 14 cannot parse libstdc++ 12's ranges.)
  // NOLINTNEXTLINE(modernize-loop-convert)
  for (auto rule = rules.rbegin(); rule != rules.rend(); ++rule) {
    Label all_hold = match;
    const std::vector<ArgCondition>& conditions = rule->conditions;
    // NOLINTNEXTLINE(modernize-loop-convert)
    for (auto condition = conditions.rbegin(); condition != conditions.rend(); ++condition) {
      all_hold = emit_condition(out, *condition, all_hold, next_rule);
    }
    next_rule = all_hold;
  }
  return next_rule;
}

using Entry = std::pair<std::uint32_t, Label>;  // a call number and its body

// Sends the number in the accumulator to its entry's body, or to
// `no_match`: a binary search over the entries, ascending, ending in a short
// run of whole-number equality tests. The kernel runs the program for every
// call number when the filter is attached, to cache the verdicts that do not
// depend on the arguments; a linear chain would make every launch pay for
// each entry once per number.
Label emit_dispatch(BackwardEmitter& out, std::span<const Entry> entries, Label no_match) {
  constexpr std::size_t LINEAR_RUN = 3;
  if (entries.size() <= LINEAR_RUN) {
    Label next = no_match;
    // NOLINTNEXTLINE(modernize-loop-convert)
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
      next = out.jump_if(BPF_JEQ, entry->first, entry->second, next);
    }
    return next;
  }
  const std::size_t middle = entries.size() / 2;
  const Label upper = emit_dispatch(out, entries.subspan(middle), no_match);
  const Label lower = emit_dispatch(out, entries.first(middle), no_match);
  return out.jump_if(BPF_JGE, entries[middle].first, upper, lower);
}

std::optional<FilterCompileError> find_invalid_rule(const SyscallFilter& filter) {
  for (const auto& [number, rules] : filter.entries) {
    for (const SyscallRule& rule : rules) {
      if (rule.conditions.empty()) return FilterCompileError::EmptyRule;
      for (const ArgCondition& condition : rule.conditions) {
        if (condition.arg_index > MAX_ARG_INDEX) return FilterCompileError::ArgIndexOutOfRange;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view describe_compile_error(FilterCompileError error) {
  switch (error) {
    case FilterCompileError::ArgIndexOutOfRange:
      return "a condition names an argument above the sixth";
    case FilterCompileError::EmptyRule:
      return "a rule has no conditions";
    case FilterCompileError::ProgramTooLong:
      return "the program would exceed 4096 instructions";
  }
  return "unknown error";
}

Result<FilterProgram, FilterCompileError> compile_syscall_filter(const SyscallFilter& filter) {
  if (auto invalid = find_invalid_rule(filter)) return *invalid;

  BackwardEmitter out;
  const Label kill = out.ret(FOREIGN_ARCH_ACTION);
  const Label match = out.ret(filter.action_on_match);
  const Label no_match = out.ret(filter.default_action);

  // Bodies are written from the highest number down, so they lie in ascending
  // order; stopping as soon as the limit is passed bounds the work on huge sets.
  std::vector<Entry> bodies;
  bodies.reserve(filter.entries.size());
  // NOLINTNEXTLINE(modernize-loop-convert)
  for (auto entry = filter.entries.rbegin(); entry != filter.entries.rend(); ++entry) {
    bodies.emplace_back(entry->first, emit_rules(out, entry->second, match, no_match));
    if (out.size() > BPF_MAXINSNS) return FilterCompileError::ProgramTooLong;
  }
  std::reverse(bodies.begin(), bodies.end());

  // The number is compared whole, and unsigned.
  const Label dispatch = emit_dispatch(out, bodies, no_match);
  if (out.size() > BPF_MAXINSNS) return FilterCompileError::ProgramTooLong;
  const Label not_x32 = out.jump_if(BPF_JGE, X32_SYSCALL_BIT, kill, dispatch);
  const Label load_nr = out.load(NR_OFFSET, not_x32);
  // The architecture decides how the number reads, so it is checked first.
  const Label test_arch = out.jump_if(BPF_JEQ, filter.target_arch, load_nr, kill);
  out.load(ARCH_OFFSET, test_arch);

  if (out.size() > BPF_MAXINSNS) return FilterCompileError::ProgramTooLong;
  return FilterProgram{std::move(out).take_program()};
}

}  // namespace qls
