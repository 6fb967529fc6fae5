// SPDX-License-Identifier: Apache-2.0
// The compiler of a SyscallFilterView to classic BPF, as constexpr code: the
// same functions compile any view at run time (compile_syscall_filter) and
// fold the launcher's fixed rule set into its program at compile time
// (filter_policy.cpp), so that a launch only copies the program. Private to
// the subsystem.
//
// The program's shape, first instruction to last:
//   check the architecture (a foreign one is killed by a return right after the test), search the
//   number among ranges of numbers (the numbers past the table, where the rule set has an end, are
//   one range with their own answer; x32 numbers, where the target has them, are the last range and
//   are killed), then one body per entry (its rules, each a run of condition tests, or a search of
//   one argument's values), and finally the shared returns: kill, the action on match, the default
//   action, and each other action on match in use.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "syscall_filter/bpf_emitter.h"
#include "syscall_filter/filter_compiler.h"

namespace qls::filter_compiler {

inline constexpr std::uint32_t NR_OFFSET = offsetof(seccomp_data, nr);
inline constexpr std::uint32_t ARCH_OFFSET = offsetof(seccomp_data, arch);

constexpr std::uint32_t arg_offset(std::uint8_t index) {
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + std::size_t{8} * index);
}
// The kernel reads 32-bit words in the machine's byte order; on the one
// target, little-endian, the low half of a 64-bit argument slot comes first.
constexpr std::uint32_t arg_low_offset(std::uint8_t index) { return arg_offset(index); }
constexpr std::uint32_t arg_high_offset(std::uint8_t index) { return arg_offset(index) + 4U; }
static_assert(arg_low_offset(0) == 16 && arg_high_offset(5) == 60);

static_assert(BPF_MAXINSNS == 4096);

inline constexpr std::uint8_t MAX_ARG_INDEX = 5;

using Label = BackwardEmitter::Label;

// One 32-bit word of an argument slot and the bits of it that are compared.
struct Half {
  std::uint32_t offset;
  std::uint32_t mask;
  std::uint32_t value;  // already masked
};

// The bits compared: at 32 bits the low half of the mask only.
constexpr std::uint64_t mask_of(const ArgCondition& condition) {
  return condition.width == ArgCondition::Width::Bits32 ? condition.mask & 0xFFFF'FFFFU
                                                        : condition.mask;
}

// No instruction has this label: a program is far shorter.
inline constexpr Label NO_RETURN = ~Label{0};

// No argument word lies at offset 0 (the number does).
inline constexpr std::uint32_t NO_WORD = 0;
static_assert(NR_OFFSET == NO_WORD && arg_low_offset(0) > NO_WORD);

// The word a condition compares whole and alone, or NO_WORD: the
// accumulator then holds that word on every way out of the condition, and a
// condition after it on the same word need not load it again. A run of
// rules on one argument, such as a list of ioctl requests, loads it once.
constexpr std::uint32_t whole_word(const ArgCondition& condition) {
  const std::uint64_t mask = mask_of(condition);
  if (mask == 0xFFFF'FFFFU) return arg_low_offset(condition.arg_index);
  if (mask == 0xFFFF'FFFF'0000'0000U) return arg_high_offset(condition.arg_index);
  return NO_WORD;
}

constexpr Label emit_half(BackwardEmitter& out, const Half& half, Label when_equal,
                          Label when_different, bool loaded) {
  Label test = out.jump_if(BPF_JEQ, half.value, when_equal, when_different);
  if (loaded) return test;
  if (half.mask != 0xFFFF'FFFFU) test = out.keep_bits(half.mask, test);
  return out.load(half.offset, test);
}

// `loaded`: the accumulator holds the condition's whole word already.
constexpr Label emit_condition(BackwardEmitter& out, const ArgCondition& condition, Label holds,
                               Label fails, bool loaded) {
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
constexpr std::span<const ArgCondition> conditions_of(const SyscallFilterView& filter,
                                                      const SyscallRow& row) {
  return filter.conditions.subspan(row.first, row.count);
}

// The word every condition of a rule compares whole, or NO_WORD: the word
// the accumulator holds when that rule fails and the next one is tried.
constexpr std::uint32_t word_left_by(std::span<const ArgCondition> conditions) {
  std::uint32_t word = NO_WORD;
  for (const ArgCondition& condition : conditions) {
    const std::uint32_t left = whole_word(condition);
    if (left == NO_WORD || (word != NO_WORD && word != left)) return NO_WORD;
    word = left;
  }
  return word;
}

// A run of values of one 32-bit word that are sent to one place.
struct Segment {
  std::uint32_t low;
  std::uint32_t high;
  Label target;
};

// At most this many segments are told apart by a linear run of tests; more
// are split in two by one comparison. A run of values that lie alone between
// gaps (a list of requests) takes one equality test per value and a split
// per eleven of them: on the launcher's table, shorter runs made the program
// longer and its attach dearer (with seven: 250 instructions and some 4 µs
// more), longer ones saved nothing more.
inline constexpr std::size_t LINEAR_SEGMENTS = 23;
// For call numbers the runs are shorter: every test on the way of a number
// the kernel walks costs each launch.
inline constexpr std::size_t LINEAR_NUMBER_SEGMENTS = 7;

// Sends the word in the accumulator, known to lie in
// [segments.front().low, segments.back().high], to its segment's target.
// Ascending, the segments are taken as regions: a segment, and every value
// that lies alone between it and a next segment of the same target, which
// then belongs to the region too. A region's values are compared for
// equality; then, unless it is the last, the word is compared with its
// upper end.
constexpr Label emit_linear(BackwardEmitter& out, std::span<const Segment> segments) {
  Label next = 0;
  // Written backwards, region by region from the last one.
  std::size_t end = segments.size();
  while (end > 0) {
    const Segment& last = segments[end - 1];
    Label at =
        end == segments.size() ? last.target : out.jump_if(BPF_JGT, last.high, next, last.target);
    std::size_t first = end - 1;
    while (first >= 2 && segments[first - 1].low == segments[first - 1].high &&
           segments[first - 2].target == last.target) {
      at = out.jump_if(BPF_JEQ, segments[first - 1].low, segments[first - 1].target, at);
      first -= 2;
    }
    next = at;
    end = first;
  }
  return next;
}

// The same for any number of segments: a binary search over them, ending in
// short linear runs of at most `linear` segments. Each split halves the
// segments' weight: their count, or, for call numbers, how many of the
// numbers the kernel walks lie in them.
//
// The kernel runs the program for every call number its architecture has
// when the filter is attached, to cache the answers that do not depend on
// the arguments, and that walk costs each launch a few nanoseconds per test
// on its way; both targets have fewer than WALKED_NUMBERS numbers. Weighing
// the numbers' segments by the walked numbers they hold puts the wide gaps
// between refused numbers near the root.
inline constexpr std::uint32_t WALKED_NUMBERS = 512;

constexpr std::uint64_t walked_in(const Segment& segment) {
  if (segment.low >= WALKED_NUMBERS) return 0;
  return std::min(segment.high, WALKED_NUMBERS - 1) - segment.low + 1;
}

enum class Weight : std::uint8_t { Segments, WalkedNumbers };

constexpr Label emit_search(BackwardEmitter& out, std::span<const Segment> segments, Weight weight,
                            std::size_t linear, std::uint64_t total);

constexpr Label emit_search(BackwardEmitter& out, std::span<const Segment> segments, Weight weight,
                            std::size_t linear) {
  std::uint64_t total = 0;
  if (weight == Weight::WalkedNumbers) {
    for (const Segment& segment : segments) total += 1 + walked_in(segment);
  }
  return emit_search(out, segments, weight, linear, total);
}

// `total`: the segments' weight, for call numbers.
constexpr Label emit_search(BackwardEmitter& out, std::span<const Segment> segments, Weight weight,
                            std::size_t linear, std::uint64_t total) {
  if (segments.size() <= linear) return emit_linear(out, segments);
  const auto weight_of = [weight](const Segment& segment) -> std::uint64_t {
    return weight == Weight::Segments ? 1 : 1 + walked_in(segment);
  };
  if (weight == Weight::Segments) {
    const std::size_t middle = segments.size() / 2;
    const Label upper = emit_search(out, segments.subspan(middle), weight, linear, 0);
    const Label lower = emit_search(out, segments.first(middle), weight, linear, 0);
    return out.jump_if(BPF_JGE, segments[middle].low, upper, lower);
  }
  // The first segment of the upper half: where the weight below it first
  // reaches half, or the one before if that is nearer; neither half empty.
  std::size_t middle = 1;
  std::uint64_t below = weight_of(segments[0]);
  while (middle + 1 < segments.size() && 2 * (below + weight_of(segments[middle])) <= total) {
    below += weight_of(segments[middle]);
    ++middle;
  }
  if (middle + 1 < segments.size() &&
      2 * (below + weight_of(segments[middle])) - total < total - 2 * below) {
    below += weight_of(segments[middle]);
    ++middle;
  }
  const Label upper = emit_search(out, segments.subspan(middle), weight, linear, total - below);
  const Label lower = emit_search(out, segments.first(middle), weight, linear, below);
  return out.jump_if(BPF_JGE, segments[middle].low, upper, lower);
}

// Appends [low, high] with `target` to segments that end at low - 1 (or are
// empty), merged with the last one when the target is the same.
constexpr void append_segment(std::vector<Segment>& segments, std::uint32_t low, std::uint32_t high,
                              Label target) {
  if (!segments.empty() && segments.back().target == target) {
    segments.back().high = high;
    return;
  }
  segments.push_back({low, high, target});
}

// Rules tried one after the other: the first whose conditions all hold
// gives `match`; none gives `no_match`. Entered with the number loaded.
constexpr Label emit_rule_chain(BackwardEmitter& out, const SyscallFilterView& filter,
                                std::span<const SyscallRow> rules, Label match, Label no_match) {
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

// The bits a condition compares, when they lie in one 32-bit word.
struct WordBits {
  std::uint32_t offset;
  std::uint32_t mask;
  std::uint32_t value;  // already masked
};

constexpr std::optional<WordBits> word_bits(const ArgCondition& condition) {
  const std::uint64_t mask = mask_of(condition);
  const std::uint64_t value = condition.operand & mask;
  if (mask == 0) return std::nullopt;
  if (mask >> 32 == 0) {
    return WordBits{arg_low_offset(condition.arg_index), static_cast<std::uint32_t>(mask),
                    static_cast<std::uint32_t>(value)};
  }
  if ((mask & 0xFFFF'FFFFU) == 0) {
    return WordBits{arg_high_offset(condition.arg_index), static_cast<std::uint32_t>(mask >> 32),
                    static_cast<std::uint32_t>(value >> 32)};
  }
  return std::nullopt;
}

// The words whose bits of `bits.mask` equal `bits.value` all lie in
// [value, value | ~mask]; when the mask is a leading run of bits (the whole
// word, a type byte and above, all but the last four), they are exactly
// those.
struct WordRange {
  std::uint32_t low;
  std::uint32_t high;
};
constexpr WordRange range_of(const WordBits& bits) { return {bits.value, bits.value | ~bits.mask}; }
constexpr bool is_leading_run(std::uint32_t mask) { return ((~mask) & (~mask + 1U)) == 0; }

// A whole-word difference on the word at `offset`: a value the rule leaves
// out of its range.
constexpr bool is_hole_in(const ArgCondition& condition, std::uint32_t offset) {
  if (condition.comparison != ArgCondition::Comparison::NotEqual) return false;
  const std::optional<WordBits> bits = word_bits(condition);
  return bits && bits->offset == offset && bits->mask == 0xFFFF'FFFFU;
}

// A rule that holds exactly for one range of one word but a few values of
// it: a single equality on a leading run of its bits, and whole-word
// differences on the same word (a family of requests but its allowed ones).
constexpr std::optional<WordBits> exact_range_bits(std::span<const ArgCondition> conditions) {
  std::optional<WordBits> range;
  for (const ArgCondition& condition : conditions) {
    if (condition.comparison != ArgCondition::Comparison::Equal) continue;
    const std::optional<WordBits> bits = word_bits(condition);
    if (range || !bits || !is_leading_run(bits->mask)) return std::nullopt;
    range = bits;
  }
  if (!range) return std::nullopt;
  for (const ArgCondition& condition : conditions) {
    if (condition.comparison != ArgCondition::Comparison::Equal &&
        !is_hole_in(condition, range->offset))
      return std::nullopt;
  }
  return range;
}

// Appends the words of `range` but the values the rule's differences leave
// out, as ranges in ascending order.
constexpr void append_range_but_holes(std::vector<WordRange>& ranges, WordRange range,
                                      std::span<const ArgCondition> conditions) {
  std::vector<std::uint32_t> holes;
  for (const ArgCondition& condition : conditions) {
    if (condition.comparison == ArgCondition::Comparison::NotEqual)
      holes.push_back(word_bits(condition)->value);
  }
  std::sort(holes.begin(), holes.end());
  std::uint64_t low = range.low;
  for (const std::uint32_t hole : holes) {
    if (hole < low || hole > range.high) continue;
    if (hole > low) ranges.push_back({static_cast<std::uint32_t>(low), hole - 1});
    low = std::uint64_t{hole} + 1;
  }
  if (low <= range.high) ranges.push_back({static_cast<std::uint32_t>(low), range.high});
}

// The word that holds the ranges of most rules, and how many.
constexpr std::pair<std::uint32_t, std::size_t> most_ranged_word(
    const SyscallFilterView& filter, std::span<const SyscallRow> rules) {
  constexpr std::size_t WORDS = std::size_t{2} * (MAX_ARG_INDEX + 1U);
  std::array<std::size_t, WORDS> counts{};
  for (const SyscallRow& rule : rules) {
    const std::optional<WordBits> bits = exact_range_bits(conditions_of(filter, rule));
    if (bits) ++counts[(bits->offset - arg_low_offset(0)) / 4];
  }
  const auto most = std::max_element(counts.begin(), counts.end());
  return {arg_low_offset(0) + 4U * static_cast<std::uint32_t>(most - counts.begin()), *most};
}

// An entry with this many rules that are ranges of one word searches the
// word instead of trying them in turn.
inline constexpr std::size_t SEARCHED_RULES = 4;

// One entry: its rows `rules`, all of one number. The first rule whose
// conditions all hold gives `match`; none gives `no_match`. Where enough of
// its rules are ranges of one word, such as a list of ioctl requests, the
// word is loaded once and searched: a value in one of the ranges matches (a
// family's range with its allowed values cut out is its pieces, without
// those values), one in the range that encloses another rule's equality on
// the word goes on to that rule (and the others there), and the rules on
// other words are tried in turn after that. Every way takes a few tests
// however many the rules.
constexpr Label emit_rules(BackwardEmitter& out, const SyscallFilterView& filter,
                           std::span<const SyscallRow> rules, Label match, Label no_match) {
  for (const SyscallRow& rule : rules) {
    if (rule.count == 0) return match;  // every call of the number
  }
  const std::pair<std::uint32_t, std::size_t> most = most_ranged_word(filter, rules);
  const std::uint32_t word = most.first;
  if (most.second < SEARCHED_RULES) return emit_rule_chain(out, filter, rules, match, no_match);

  // A rule with an equality on the word, within the range it encloses; one
  // bit of a set of such rules.
  struct Enclosing {
    WordRange range;
    std::uint32_t bit;
    const SyscallRow* rule;
  };
  constexpr std::size_t MOST_ENCLOSING = 32;
  std::vector<WordRange> exact;
  exact.reserve(rules.size());
  std::array<Enclosing, MOST_ENCLOSING> enclosing_rules{};
  std::size_t enclosing_count = 0;
  std::vector<SyscallRow> elsewhere;  // on other words: tried whatever the word
  for (const SyscallRow& rule : rules) {
    const std::span<const ArgCondition> conditions = conditions_of(filter, rule);
    const std::optional<WordBits> bits = exact_range_bits(conditions);
    if (bits && bits->offset == word) {
      append_range_but_holes(exact, range_of(*bits), conditions);
      continue;
    }
    const auto on_word = std::find_if(conditions.begin(), conditions.end(), [&](const auto& c) {
      const std::optional<WordBits> compared = word_bits(c);
      return c.comparison == ArgCondition::Comparison::Equal && compared &&
             compared->offset == word;
    });
    if (on_word != conditions.end() && enclosing_count < MOST_ENCLOSING) {
      enclosing_rules[enclosing_count] = {range_of(*word_bits(*on_word)),
                                          std::uint32_t{1} << enclosing_count, &rule};
      ++enclosing_count;
    } else {
      elsewhere.push_back(rule);
    }
  }
  const std::span<const Enclosing> enclosing(enclosing_rules.data(), enclosing_count);
  const Label others =
      elsewhere.empty() ? no_match : emit_rule_chain(out, filter, elsewhere, match, no_match);

  // The rules of a set of enclosing ones, tried in turn, then the others;
  // each set's chain is written once, and shares the chain of its later
  // rules.
  std::vector<std::pair<std::uint32_t, Label>> chains{{0, others}};
  const auto chain_of = [&](auto&& self, std::uint32_t set) -> Label {
    for (const auto& [known, label] : chains) {
      if (known == set) return label;
    }
    const auto first = static_cast<std::size_t>(std::countr_zero(set));
    const Label rest = self(self, set & (set - 1));
    const Label label =
        emit_rule_chain(out, filter, std::span(enclosing[first].rule, 1), match, rest);
    chains.emplace_back(set, label);
    return label;
  };

  // The exact ranges, merged in place into runs, ascending and apart.
  std::sort(exact.begin(), exact.end(),
            [](const WordRange& a, const WordRange& b) { return a.low < b.low; });
  std::size_t run_count = 0;
  for (const WordRange& range : exact) {
    if (run_count > 0 && std::uint64_t{range.low} <= std::uint64_t{exact[run_count - 1].high} + 1) {
      exact[run_count - 1].high = std::max(exact[run_count - 1].high, range.high);
    } else {
      exact[run_count++] = range;
    }
  }
  const std::span<const WordRange> runs(exact.data(), run_count);
  // Where the enclosing rules' ranges begin and end, ascending.
  std::array<std::uint64_t, 2 * MOST_ENCLOSING> bounds{};
  std::size_t bound_count = 0;
  for (const Enclosing& e : enclosing) {
    for (const std::uint64_t bound :
         {std::uint64_t{e.range.low}, std::uint64_t{e.range.high} + 1}) {
      std::size_t at = bound_count++;
      for (; at > 0 && bounds[at - 1] > bound; --at) bounds[at] = bounds[at - 1];
      bounds[at] = bound;
    }
  }

  // From the lowest word up: a run matches; between runs, the chain of the
  // rules whose ranges enclose the words, which are the same up to the next
  // end of one.
  constexpr std::uint64_t WORDS = std::uint64_t{1} << 32;
  std::vector<Segment> segments;
  segments.reserve(2 * (run_count + bound_count) + 1);
  std::size_t run = 0;
  std::size_t bound = 0;
  for (std::uint64_t low = 0; low < WORDS;) {
    const bool in_run = run < runs.size() && runs[run].low <= low;
    std::uint64_t end =
        in_run ? std::uint64_t{runs[run].high} + 1 : (run < runs.size() ? runs[run].low : WORDS);
    Label target = match;
    if (in_run) {
      ++run;
    } else {
      while (bound < bound_count && bounds[bound] <= low) ++bound;
      if (bound < bound_count) end = std::min(end, bounds[bound]);
      std::uint32_t set = 0;
      for (const Enclosing& e : enclosing) {
        if (e.range.low <= low && low <= e.range.high) set |= e.bit;
      }
      target = chain_of(chain_of, set);
    }
    append_segment(segments, static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(end - 1),
                   target);
    low = end;
  }
  return out.load(word, emit_search(out, segments, Weight::Segments, LINEAR_SEGMENTS));
}

// The number of entries of a view (runs of rows of one number), or what is
// wrong with it.
struct EntryCount {
  std::size_t entries = 0;
  std::optional<FilterCompileError> error;
};

constexpr EntryCount count_entries(const SyscallFilterView& filter) {
  std::size_t entry_count = 0;
  for (std::size_t i = 0; i < filter.rows.size(); ++i) {
    const SyscallRow& row = filter.rows[i];
    if (row.action >= filter.actions.size() || row.first > filter.conditions.size() ||
        row.count > filter.conditions.size() - row.first) {
      return {0, FilterCompileError::MalformedView};
    }
    if (i == 0 || filter.rows[i - 1].number != row.number) {
      if (i != 0 && filter.rows[i - 1].number > row.number)
        return {0, FilterCompileError::MalformedView};
      ++entry_count;
    } else if (filter.rows[i - 1].action != row.action) {
      return {0, FilterCompileError::MalformedView};
    }
    for (const ArgCondition& condition : conditions_of(filter, row)) {
      if (condition.arg_index > MAX_ARG_INDEX) return {0, FilterCompileError::ArgIndexOutOfRange};
    }
  }
  return {entry_count, std::nullopt};
}

// A compiled program, or why the view does not compile (the program is
// then empty).
struct Compiled {
  std::vector<sock_filter> program;
  std::optional<FilterCompileError> error;
};

constexpr Compiled compile_view(const SyscallFilterView& filter) {
  const EntryCount counted = count_entries(filter);
  if (counted.error) return {{}, counted.error};
  const std::size_t entry_count = counted.entries;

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
  std::vector<std::pair<std::uint32_t, Label>> bodies(entry_count);
  std::size_t end = filter.rows.size();
  for (std::size_t e = entry_count; e-- > 0;) {
    std::size_t begin = end - 1;
    while (begin > 0 && filter.rows[begin - 1].number == filter.rows[end - 1].number) --begin;
    const std::span<const SyscallRow> rules = filter.rows.subspan(begin, end - begin);
    bodies[e] = {rules.front().number,
                 emit_rules(out, filter, rules, match_of[rules.front().action], no_match)};
    if (out.size() > BPF_MAXINSNS) return {{}, FilterCompileError::ProgramTooLong};
    end = begin;
  }

  // The number is compared whole, and unsigned: numbers without an entry go
  // to the default, a run of numbers with one body (refused whatever the
  // arguments, with one answer) is one segment.
  std::vector<Segment> segments;
  segments.reserve(2 * entry_count + 1);
  // With x32 numbers killed, the numbers from X32_SYSCALL_BIT up are one
  // more segment, whatever entries lie there; so are the numbers past the
  // table, below them, with their own answer: no walked number pays a test
  // of its own for either.
  const std::uint64_t end_of_numbers =
      filter.kill_x32_numbers ? std::uint64_t{X32_SYSCALL_BIT} : std::uint64_t{1} << 32;
  const std::uint64_t end_of_entries =
      filter.unknown_from != 0 ? std::min<std::uint64_t>(filter.unknown_from, end_of_numbers)
                               : end_of_numbers;
  std::uint64_t next_number = 0;
  for (const auto& [number, body] : bodies) {
    if (number >= end_of_entries) break;
    if (number > next_number)
      append_segment(segments, static_cast<std::uint32_t>(next_number), number - 1, no_match);
    append_segment(segments, number, number, body);
    next_number = std::uint64_t{number} + 1;
  }
  if (next_number < end_of_entries) {
    append_segment(segments, static_cast<std::uint32_t>(next_number),
                   static_cast<std::uint32_t>(end_of_entries - 1), no_match);
  }
  if (end_of_entries < end_of_numbers) {
    append_segment(segments, static_cast<std::uint32_t>(end_of_entries),
                   static_cast<std::uint32_t>(end_of_numbers - 1), unknown);
  }
  if (filter.kill_x32_numbers) append_segment(segments, X32_SYSCALL_BIT, 0xFFFF'FFFFU, kill);
  const Label dispatch = emit_search(out, segments, Weight::WalkedNumbers, LINEAR_NUMBER_SEGMENTS);
  if (out.size() > BPF_MAXINSNS) return {{}, FilterCompileError::ProgramTooLong};
  // Out of a conditional jump's reach, the kill of a foreign architecture is
  // a return of its own right after the test, instead of a jump to the
  // shared one: one instruction fewer on the way of every foreign call,
  // which the kernel walks for each number of the other architecture when
  // the filter is attached.
  const Label load_nr = out.load(NR_OFFSET, dispatch);
  // The architecture decides how the number reads, so it is checked first.
  const Label arch_kill = out.size() - 1 - kill > BackwardEmitter::MAX_CONDITIONAL_OFFSET
                              ? out.ret(FOREIGN_ARCH_ACTION)
                              : kill;
  const Label test_arch = out.jump_if(BPF_JEQ, filter.target_arch, load_nr, arch_kill);
  out.load(ARCH_OFFSET, test_arch);

  if (out.size() > BPF_MAXINSNS) return {{}, FilterCompileError::ProgramTooLong};
  return {std::move(out).take_program(), std::nullopt};
}

}  // namespace qls::filter_compiler
