// SPDX-License-Identifier: Apache-2.0
// Compiles a SyscallFilter into classic BPF for the kernel's seccomp.
//
// The program's shape, first instruction to last:
//   check the architecture, refuse x32 numbers (where the target has them), compare the number with
//   each entry in ascending order, then one body per entry (its rules, each a run of condition
//   tests), and finally the shared returns: kill, the action on match, the default action, and each
//   other action on match in use.
#include "syscall_filter/filter_compiler.h"

#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/build_target.h"
#include "syscall_filter/bpf_emitter.h"

namespace qls {
namespace {

static_assert(FOREIGN_ARCH_ACTION == SECCOMP_RET_KILL_PROCESS);
#if defined(__x86_64__)
// Only x86-64's header defines it.
static_assert(X32_SYSCALL_BIT == __X32_SYSCALL_BIT);
#endif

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

// One 32-bit word of an argument slot and the bits of it that are compared.
struct Half {
  std::uint32_t offset;
  std::uint32_t mask;
  std::uint32_t value;  // already masked
};

// The bits compared: at 32 bits the low half of the mask only.
std::uint64_t mask_of(const ArgCondition& condition) {
  return condition.width == ArgCondition::Width::Bits32 ? condition.mask & 0xFFFF'FFFFU
                                                        : condition.mask;
}

// The word a condition compares whole and alone, if it does: the
// accumulator then holds that word on every way out of the condition, and a
// condition after it on the same word need not load it again. A run of
// rules on one argument, such as a list of ioctl requests, loads it once.
std::optional<std::uint32_t> whole_word(const ArgCondition& condition) {
  const std::uint64_t mask = mask_of(condition);
  if (mask == 0xFFFF'FFFFU) return arg_low_offset(condition.arg_index);
  if (mask == 0xFFFF'FFFF'0000'0000U) return arg_high_offset(condition.arg_index);
  return std::nullopt;
}

Label emit_half(BackwardEmitter& out, const Half& half, Label when_equal, Label when_different,
                bool loaded) {
  Label test = out.jump_if(BPF_JEQ, half.value, when_equal, when_different);
  if (loaded) return test;
  if (half.mask != 0xFFFF'FFFFU) test = out.keep_bits(half.mask, test);
  return out.load(half.offset, test);
}

// `loaded`: the accumulator holds the condition's whole word already.
Label emit_condition(BackwardEmitter& out, const ArgCondition& condition, Label holds, Label fails,
                     bool loaded) {
  // Both comparisons test the same bits for equality; they only send the
  // answer opposite ways.
  const bool holds_when_equal = condition.comparison == ArgCondition::Comparison::Equal;
  const Label when_equal = holds_when_equal ? holds : fails;
  const Label when_different = holds_when_equal ? fails : holds;
  const std::uint64_t mask = mask_of(condition);
  const std::uint64_t value = condition.operand & mask;
  const std::uint8_t index = condition.arg_index;
  const Half low{arg_low_offset(index), static_cast<std::uint32_t>(mask),
                 static_cast<std::uint32_t>(value)};
  const Half high{arg_high_offset(index), static_cast<std::uint32_t>(mask >> 32),
                  static_cast<std::uint32_t>(value >> 32)};

  // No bit compared: the bits are always equal.
  if (low.mask == 0 && high.mask == 0) return when_equal;
  if (high.mask == 0) return emit_half(out, low, when_equal, when_different, loaded);
  if (low.mask == 0) return emit_half(out, high, when_equal, when_different, loaded);
  // The slot equals the operand when both halves do; the high half is read
  // only when the low halves are equal.
  const Label test_high = emit_half(out, high, when_equal, when_different, false);
  return emit_half(out, low, test_high, when_different, false);
}

// The word the accumulator holds on entering rule `index`, when every way
// into it leaves the same one: the rule before it fails only in conditions
// that compare that one word whole.
std::optional<std::uint32_t> word_entering(std::span<const SyscallRuleView> rules,
                                           std::size_t index) {
  if (index == 0) return std::nullopt;  // entered from the dispatch, with the number
  std::optional<std::uint32_t> word;
  for (const ArgCondition& condition : rules[index - 1].conditions) {
    const std::optional<std::uint32_t> left = whole_word(condition);
    if (!left || (word && *word != *left)) return std::nullopt;
    word = left;
  }
  return word;
}

// The first rule whose conditions all hold gives `match`; none gives `no_match`.
Label emit_rules(BackwardEmitter& out, std::span<const SyscallRuleView> rules, Label match,
                 Label no_match) {
  if (rules.empty()) return match;
  Label next_rule = no_match;
  // Written backwards, like everything else.
  for (std::size_t r = rules.size(); r-- > 0;) {
    const std::span<const ArgCondition> conditions = rules[r].conditions;
    Label all_hold = match;
    for (std::size_t c = conditions.size(); c-- > 0;) {
      const std::optional<std::uint32_t> entering =
          c == 0 ? word_entering(rules, r) : whole_word(conditions[c - 1]);
      const std::optional<std::uint32_t> compared = whole_word(conditions[c]);
      const bool loaded = entering && compared && *entering == *compared;
      all_hold = emit_condition(out, conditions[c], all_hold, next_rule, loaded);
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

std::optional<FilterCompileError> find_invalid_rule(const SyscallFilterView& filter) {
  for (const SyscallEntryView& entry : filter.entries) {
    for (const SyscallRuleView& rule : entry.rules) {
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
  std::size_t rule_count = 0;
  for (const auto& [number, rules] : filter.entries) rule_count += rules.size();
  std::vector<SyscallRuleView> rules;
  rules.reserve(rule_count);
  std::vector<SyscallEntryView> entries;
  entries.reserve(filter.entries.size());
  for (const auto& [number, entry_rules] : filter.entries) {
    const std::size_t first = rules.size();
    for (const SyscallRule& rule : entry_rules) rules.push_back({rule.conditions});
    const auto other = filter.entry_action_on_match.find(number);
    entries.push_back(
        {number,
         other == filter.entry_action_on_match.end() ? filter.action_on_match : other->second,
         std::span<const SyscallRuleView>(rules).subspan(first, entry_rules.size())});
  }
  return compile_syscall_filter(SyscallFilterView{filter.target_arch, entries,
                                                  filter.action_on_match, filter.default_action,
                                                  filter.kill_x32_numbers});
}

Result<FilterProgram, FilterCompileError> compile_syscall_filter(const SyscallFilterView& filter) {
  if (auto invalid = find_invalid_rule(filter)) return *invalid;

  std::size_t condition_count = 0;
  for (const SyscallEntryView& entry : filter.entries) {
    for (const SyscallRuleView& rule : entry.rules) condition_count += rule.conditions.size();
  }
  // About what a rule set of whole-word tests takes, so that the program
  // seldom grows in steps.
  BackwardEmitter out(
      std::min<std::size_t>(BPF_MAXINSNS, 8 + 2 * filter.entries.size() + condition_count));
  const Label kill = out.ret(FOREIGN_ARCH_ACTION);
  const Label match = out.ret(filter.action_on_match);
  const Label no_match = out.ret(filter.default_action);
  // One more shared return for each other action on match that an entry
  // uses, in the order of the entries; there are one or two.
  std::vector<std::pair<std::uint32_t, Label>> other_matches;
  const auto match_of = [&](std::uint32_t action) {
    if (action == filter.action_on_match) return match;
    for (const auto& [other, label] : other_matches) {
      if (other == action) return label;
    }
    return Label{};  // not reached: every action has its return below
  };
  for (const SyscallEntryView& entry : filter.entries) {
    const std::uint32_t action = entry.action_on_match;
    if (action != filter.action_on_match &&
        std::none_of(other_matches.begin(), other_matches.end(),
                     [&](const auto& other) { return other.first == action; })) {
      other_matches.emplace_back(action, out.ret(action));
    }
  }

  // Bodies are written from the highest number down, so they lie in ascending
  // order; stopping as soon as the limit is passed bounds the work on huge sets.
  std::vector<Entry> bodies;
  bodies.reserve(filter.entries.size());
  // NOLINTNEXTLINE(modernize-loop-convert)
  for (auto entry = filter.entries.rbegin(); entry != filter.entries.rend(); ++entry) {
    bodies.emplace_back(entry->number,
                        emit_rules(out, entry->rules, match_of(entry->action_on_match), no_match));
    if (out.size() > BPF_MAXINSNS) return FilterCompileError::ProgramTooLong;
  }
  std::reverse(bodies.begin(), bodies.end());

  // The number is compared whole, and unsigned.
  const Label dispatch = emit_dispatch(out, bodies, no_match);
  if (out.size() > BPF_MAXINSNS) return FilterCompileError::ProgramTooLong;
  const Label judge_nr =
      filter.kill_x32_numbers ? out.jump_if(BPF_JGE, X32_SYSCALL_BIT, kill, dispatch) : dispatch;
  const Label load_nr = out.load(NR_OFFSET, judge_nr);
  // The architecture decides how the number reads, so it is checked first.
  const Label test_arch = out.jump_if(BPF_JEQ, filter.target_arch, load_nr, kill);
  out.load(ARCH_OFFSET, test_arch);

  if (out.size() > BPF_MAXINSNS) return FilterCompileError::ProgramTooLong;
  return FilterProgram{std::move(out).take_program()};
}

}  // namespace qls
