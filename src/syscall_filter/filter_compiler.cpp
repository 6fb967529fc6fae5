// SPDX-License-Identifier: Apache-2.0
// Compiles a SyscallFilter into classic BPF for the kernel's seccomp.
//
// The program's shape, first instruction to last:
//   check the architecture, answer the numbers past the table (and kill x32 numbers, where the
//   target has them), compare the number with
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

// No instruction has this label: a program is far shorter.
constexpr Label NO_RETURN = ~Label{0};

// No argument word lies at offset 0 (the number does).
constexpr std::uint32_t NO_WORD = 0;
static_assert(NR_OFFSET == NO_WORD && arg_low_offset(0) > NO_WORD);

// The word a condition compares whole and alone, or NO_WORD: the
// accumulator then holds that word on every way out of the condition, and a
// condition after it on the same word need not load it again. A run of
// rules on one argument, such as a list of ioctl requests, loads it once.
std::uint32_t whole_word(const ArgCondition& condition) {
  const std::uint64_t mask = mask_of(condition);
  if (mask == 0xFFFF'FFFFU) return arg_low_offset(condition.arg_index);
  if (mask == 0xFFFF'FFFF'0000'0000U) return arg_high_offset(condition.arg_index);
  return NO_WORD;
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

// A row's conditions; its range is checked before anything is emitted.
std::span<const ArgCondition> conditions_of(const SyscallFilterView& filter,
                                            const SyscallRow& row) {
  return filter.conditions.subspan(row.first, row.count);
}

// The word every condition of a rule compares whole, or NO_WORD: the word
// the accumulator holds when that rule fails and the next one is tried.
std::uint32_t word_left_by(std::span<const ArgCondition> conditions) {
  std::uint32_t word = NO_WORD;
  for (const ArgCondition& condition : conditions) {
    const std::uint32_t left = whole_word(condition);
    if (left == NO_WORD || (word != NO_WORD && word != left)) return NO_WORD;
    word = left;
  }
  return word;
}

// One entry: its rows `rules`, all of one number. The first rule whose
// conditions all hold gives `match`; none gives `no_match`.
Label emit_rules(BackwardEmitter& out, const SyscallFilterView& filter,
                 std::span<const SyscallRow> rules, Label match, Label no_match) {
  for (const SyscallRow& rule : rules) {
    if (rule.count == 0) return match;  // every call of the number
  }
  Label next_rule = no_match;
  // Written backwards, like everything else.
  for (std::size_t r = rules.size(); r-- > 0;) {
    const std::span<const ArgCondition> conditions = conditions_of(filter, rules[r]);
    // The first rule is entered from the dispatch, with the number loaded.
    const std::uint32_t entering =
        r == 0 ? NO_WORD : word_left_by(conditions_of(filter, rules[r - 1]));
    Label all_hold = match;
    for (std::size_t c = conditions.size(); c-- > 0;) {
      const std::uint32_t before = c == 0 ? entering : whole_word(conditions[c - 1]);
      const std::uint32_t compared = whole_word(conditions[c]);
      all_hold = emit_condition(out, conditions[c], all_hold, next_rule,
                                compared != NO_WORD && before == compared);
    }
    next_rule = all_hold;
  }
  return next_rule;
}

// A call number and its entry's body.
struct Entry {
  std::uint32_t number;
  std::uint32_t body;  // a Label
};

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
      next = out.jump_if(BPF_JEQ, entry->number, entry->body, next);
    }
    return next;
  }
  const std::size_t middle = entries.size() / 2;
  const Label upper = emit_dispatch(out, entries.subspan(middle), no_match);
  const Label lower = emit_dispatch(out, entries.first(middle), no_match);
  return out.jump_if(BPF_JGE, entries[middle].number, upper, lower);
}

// The number of entries of a view (runs of rows of one number), or what is
// wrong with it.
Result<std::size_t, FilterCompileError> count_entries(const SyscallFilterView& filter) {
  std::size_t entry_count = 0;
  for (std::size_t i = 0; i < filter.rows.size(); ++i) {
    const SyscallRow& row = filter.rows[i];
    if (row.action >= filter.actions.size() || row.first > filter.conditions.size() ||
        row.count > filter.conditions.size() - row.first) {
      return FilterCompileError::MalformedView;
    }
    if (i == 0 || filter.rows[i - 1].number != row.number) {
      if (i != 0 && filter.rows[i - 1].number > row.number)
        return FilterCompileError::MalformedView;
      ++entry_count;
    } else if (filter.rows[i - 1].action != row.action) {
      return FilterCompileError::MalformedView;
    }
    for (const ArgCondition& condition : conditions_of(filter, row)) {
      if (condition.arg_index > MAX_ARG_INDEX) return FilterCompileError::ArgIndexOutOfRange;
    }
  }
  return entry_count;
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
    case FilterCompileError::RuleTooLong:
      return "a rule has more than 65535 conditions";
    case FilterCompileError::MalformedView:
      return "the rows are out of order, or name conditions or actions the rule set lacks";
  }
  return "unknown error";
}

Result<FilterProgram, FilterCompileError> compile_syscall_filter(const SyscallFilter& filter) {
  // The flat rows of the same rule set: one per rule, or one without
  // conditions for a number that matches every call; each action once, in
  // the order of the entries, the shared one first.
  std::vector<std::uint32_t> actions{filter.action_on_match};
  std::map<std::uint32_t, std::uint16_t> action_indices{{filter.action_on_match, 0}};
  std::vector<SyscallRow> rows;
  std::vector<ArgCondition> conditions;
  for (const auto& [number, rules] : filter.entries) {
    const auto other = filter.entry_action_on_match.find(number);
    const std::uint32_t action =
        other == filter.entry_action_on_match.end() ? filter.action_on_match : other->second;
    const auto [index, added] =
        action_indices.try_emplace(action, static_cast<std::uint16_t>(actions.size()));
    if (added) {
      // Each action has a return and an entry of its own: this many do not fit.
      if (actions.size() > 0xFFFF) return FilterCompileError::ProgramTooLong;
      actions.push_back(action);
    }
    if (rules.empty()) rows.push_back({number, 0, 0, index->second});
    for (const SyscallRule& rule : rules) {
      if (rule.conditions.empty()) return FilterCompileError::EmptyRule;
      if (rule.conditions.size() > 0xFFFF) return FilterCompileError::RuleTooLong;
      rows.push_back({number, static_cast<std::uint32_t>(conditions.size()),
                      static_cast<std::uint16_t>(rule.conditions.size()), index->second});
      conditions.insert(conditions.end(), rule.conditions.begin(), rule.conditions.end());
    }
  }
  return compile_syscall_filter(SyscallFilterView{filter.target_arch, rows, conditions, actions,
                                                  filter.default_action, filter.kill_x32_numbers,
                                                  filter.unknown_from, filter.unknown_action});
}

Result<FilterProgram, FilterCompileError> compile_syscall_filter(const SyscallFilterView& filter) {
  const Result<std::size_t, FilterCompileError> counted = count_entries(filter);
  if (!counted.ok()) return counted.error();
  const std::size_t entry_count = counted.value();

  // About what a rule set of whole-word tests takes, so that the program
  // seldom grows in steps.
  BackwardEmitter out(std::min<std::size_t>(
      BPF_MAXINSNS, 8 + entry_count + filter.rows.size() + filter.conditions.size()));
  const Label kill = out.ret(FOREIGN_ARCH_ACTION);
  // The shared returns: the first action's, the default's, then one for
  // each other action an entry gives, in the order of the entries.
  std::vector<Label> match_of(filter.actions.size(), NO_RETURN);
  if (!filter.actions.empty()) match_of[0] = out.ret(filter.actions[0]);
  const Label no_match = out.ret(filter.default_action);
  for (const SyscallRow& row : filter.rows) {
    if (match_of[row.action] == NO_RETURN)
      match_of[row.action] = out.ret(filter.actions[row.action]);
  }
  // The answer to a number past the table: an entry's return where one has
  // the same value.
  Label unknown = NO_RETURN;
  if (filter.unknown_from != 0) {
    for (std::size_t a = 0; a < match_of.size(); ++a) {
      if (match_of[a] != NO_RETURN && filter.actions[a] == filter.unknown_action)
        unknown = match_of[a];
    }
    if (unknown == NO_RETURN) unknown = out.ret(filter.unknown_action);
  }

  // Bodies are written from the highest number down, so they lie in ascending
  // order; stopping as soon as the limit is passed bounds the work on huge sets.
  std::vector<Entry> bodies(entry_count);
  std::size_t end = filter.rows.size();
  for (std::size_t e = entry_count; e-- > 0;) {
    std::size_t begin = end - 1;
    while (begin > 0 && filter.rows[begin - 1].number == filter.rows[end - 1].number) --begin;
    const std::span<const SyscallRow> rules = filter.rows.subspan(begin, end - begin);
    bodies[e] = {rules.front().number,
                 static_cast<std::uint32_t>(
                     emit_rules(out, filter, rules, match_of[rules.front().action], no_match))};
    if (out.size() > BPF_MAXINSNS) return FilterCompileError::ProgramTooLong;
    end = begin;
  }

  // The number is compared whole, and unsigned.
  const Label dispatch = emit_dispatch(out, bodies, no_match);
  if (out.size() > BPF_MAXINSNS) return FilterCompileError::ProgramTooLong;
  // A number below the boundary costs one test either way: the x32 bit is
  // tested only past it.
  const bool bounded = filter.unknown_from != 0 &&
                       (!filter.kill_x32_numbers || filter.unknown_from < X32_SYSCALL_BIT);
  Label judge_nr = dispatch;
  if (bounded) {
    const Label past_table =
        filter.kill_x32_numbers ? out.jump_if(BPF_JGE, X32_SYSCALL_BIT, kill, unknown) : unknown;
    judge_nr = out.jump_if(BPF_JGE, filter.unknown_from, past_table, dispatch);
  } else if (filter.kill_x32_numbers) {
    judge_nr = out.jump_if(BPF_JGE, X32_SYSCALL_BIT, kill, dispatch);
  }
  const Label load_nr = out.load(NR_OFFSET, judge_nr);
  // The architecture decides how the number reads, so it is checked first.
  const Label test_arch = out.jump_if(BPF_JEQ, filter.target_arch, load_nr, kill);
  out.load(ARCH_OFFSET, test_arch);

  if (out.size() > BPF_MAXINSNS) return FilterCompileError::ProgramTooLong;
  return FilterProgram{std::move(out).take_program()};
}

}  // namespace qls
