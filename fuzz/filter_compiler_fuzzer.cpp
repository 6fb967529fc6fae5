// SPDX-License-Identifier: Apache-2.0
// Differential fuzzing of the filter compiler: random rule sets are compiled,
// and the program is run by the tests' classic-BPF interpreter over random
// call records; every verdict must be the one read straight from the rule
// set. A rule set the compiler refuses must really be malformed, or really
// too long for the kernel; a program it returns must be whole (one the
// kernel would load) and within BPF_MAXINSNS, right up to the limit.

#include <fuzzer/FuzzedDataProvider.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "support/bpf_evaluator.h"
#include "support/reference_filter.h"
#include "syscall_filter/filter_compiler.h"
#include "syscall_filter/filter_policy.h"
#include "syscall_filter/syscall_filter.h"

namespace qls::fuzzing {
namespace {

constexpr std::uint32_t ACTIONS[] = {
    SECCOMP_RET_ALLOW,       SECCOMP_RET_ERRNO | 1U,  SECCOMP_RET_KILL_PROCESS,
    SECCOMP_RET_KILL_THREAD, SECCOMP_RET_TRAP,        SECCOMP_RET_LOG,
    SECCOMP_RET_TRACE | 7U,  SECCOMP_RET_ERRNO | 95U, SECCOMP_RET_USER_NOTIF,
};

constexpr std::uint32_t ARCHES[] = {AUDIT_ARCH_X86_64, AUDIT_ARCH_I386, AUDIT_ARCH_AARCH64,
                                    AUDIT_ARCH_ARM, 0};

// The size a program may reach only if it is built very loosely: one load,
// one mask and one jump for each word compared, one jump for each entry, a
// return for each other action on match, a few instructions around them,
// and every jump needing a long jump besides. A refusal of a rule set that
// fits this bound is taken as a fault, since no sound compilation needs
// that much.
constexpr std::size_t LOOSE_WORD = 1 + 1 + 1 + 2;
constexpr std::size_t LOOSE_ENTRY = 1 + 2 + 1;
constexpr std::size_t LOOSE_FRAME = 32;

std::size_t loose_size(const SyscallFilter& filter) {
  std::size_t size = LOOSE_FRAME;
  for (const auto& [number, rules] : filter.entries) {
    size += LOOSE_ENTRY + (filter.entry_action_on_match.contains(number) ? 1 : 0);
    for (const SyscallRule& rule : rules) {
      for (const ArgCondition& condition : rule.conditions) {
        size += condition.width == ArgCondition::Width::Bits32 ? LOOSE_WORD : 2 * LOOSE_WORD;
      }
    }
  }
  // The end of the table: two jumps and a return.
  if (filter.unknown_from != 0) size += 2 * 3 + 1;
  return size;
}

// What the data model forbids: a rule without conditions, or a condition on
// an argument slot past the sixth.
bool is_malformed(const SyscallFilter& filter) {
  for (const auto& [number, rules] : filter.entries) {
    for (const SyscallRule& rule : rules) {
      if (rule.conditions.empty()) return true;
      for (const ArgCondition& condition : rule.conditions) {
        if (condition.arg_index > 5) return true;
      }
    }
  }
  return false;
}

std::uint32_t pick_action(FuzzedDataProvider& input) {
  if (input.ConsumeBool()) return input.PickValueInArray(ACTIONS);
  return input.ConsumeIntegral<std::uint32_t>();
}

std::uint32_t pick_number(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return input.ConsumeIntegralInRange<std::uint32_t>(0, 512);
    case 1:
      return X32_SYSCALL_BIT - 1 - input.ConsumeIntegralInRange<std::uint32_t>(0, 4);
    case 2:
      return X32_SYSCALL_BIT + input.ConsumeIntegralInRange<std::uint32_t>(0, 512);
    default:
      return input.ConsumeIntegral<std::uint32_t>();
  }
}

std::uint64_t pick_operand(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return input.ConsumeIntegralInRange<std::uint64_t>(0, 16);
    case 1: {  // halves that are equal, or differ by one bit
      const auto half = input.ConsumeIntegral<std::uint32_t>();
      return (std::uint64_t{half ^ input.ConsumeIntegralInRange(0U, 1U)} << 32U) | half;
    }
    case 2:
      return ~std::uint64_t{0} - input.ConsumeIntegralInRange<std::uint64_t>(0, 2);
    default:
      return input.ConsumeIntegral<std::uint64_t>();
  }
}

// Each kind of fault is rare, so most rule sets are well formed. (The
// provider gives the lowest value of a range once the input is used up, so
// the rare choices sit at the top.)
ArgCondition make_condition(FuzzedDataProvider& input) {
  ArgCondition condition{};
  condition.arg_index = input.ConsumeIntegralInRange<std::uint8_t>(0, 5);
  if (input.ConsumeIntegralInRange(0, 63) == 63) {
    condition.arg_index = input.ConsumeIntegralInRange<std::uint8_t>(6, 255);
  }
  condition.width = input.ConsumeBool() ? ArgCondition::Width::Bits32 : ArgCondition::Width::Bits64;
  condition.comparison =
      input.ConsumeBool() ? ArgCondition::Comparison::Equal : ArgCondition::Comparison::NotEqual;
  condition.operand = pick_operand(input);
  // Mostly every bit; else a type byte, one flag, a range of sixteen, one
  // half only, nothing, or anything.
  switch (input.ConsumeIntegralInRange(0, 15)) {
    case 9:
      condition.mask = 0xFFFF'FF00;
      break;
    case 10:
      condition.mask = std::uint64_t{1} << input.ConsumeIntegralInRange(0, 63);
      break;
    case 11:
      condition.mask = 0xFFFF'FFF0;
      break;
    case 12:
      condition.mask = input.ConsumeBool() ? 0xFFFF'FFFF'0000'0000 : 0x0000'0000'FFFF'FFFF;
      break;
    case 13:
      condition.mask = 0;
      break;
    case 14:
    case 15:
      condition.mask = input.ConsumeIntegral<std::uint64_t>();
      break;
    default:
      break;
  }
  return condition;
}

std::vector<SyscallRule> make_rules(FuzzedDataProvider& input, std::size_t most_rules = 4,
                                    std::size_t most_conditions = 4) {
  std::vector<SyscallRule> rules(input.ConsumeIntegralInRange<std::size_t>(0, most_rules));
  for (SyscallRule& rule : rules) {
    auto count = input.ConsumeIntegralInRange<std::size_t>(1, most_conditions);
    if (input.ConsumeIntegralInRange(0, 63) == 63) count = 0;
    for (std::size_t i = 0; i < count; ++i) rule.conditions.push_back(make_condition(input));
  }
  return rules;
}

// A rule set of a few entries; or one with very many entries built from
// one pattern, so that programs near and beyond the kernel's limit are made
// as well; or one whose bodies are long, with many rules or long rules, so
// that jumps within a body reach past what a conditional jump can; or the
// launcher's own rule set with entries added.
SyscallFilter make_filter(FuzzedDataProvider& input) {
  SyscallFilter filter;
  const int shape = input.ConsumeIntegralInRange(0, 4);
  if (shape == 0) {
    filter = make_syscall_filter(*find_filter_target(BUILD_ARCH));
  } else {
    filter.target_arch = input.ConsumeBool() ? input.PickValueInArray(ARCHES)
                                             : input.ConsumeIntegral<std::uint32_t>();
    filter.action_on_match = pick_action(input);
    filter.default_action = pick_action(input);
  }
  if (shape == 3) {
    const std::vector<SyscallRule> pattern = make_rules(input);
    // Often aim at the limit: as many entries as a tight encoding (a load and
    // a jump per word compared, a jump per entry) fits into BPF_MAXINSNS,
    // give or take a little, so that programs just below and just above it
    // are both made.
    std::uint32_t tight = 1;
    for (const SyscallRule& rule : pattern) {
      for (const ArgCondition& condition : rule.conditions) {
        tight += condition.width == ArgCondition::Width::Bits32 ? 2 : 4;
      }
    }
    const std::uint32_t near_limit = BPF_MAXINSNS / tight;
    auto count = input.ConsumeIntegralInRange<std::uint32_t>(256, 4200);
    if (input.ConsumeBool()) {
      count = near_limit - std::min(near_limit, 64U) + input.ConsumeIntegralInRange(0U, 128U);
    }
    const auto first = input.ConsumeIntegralInRange<std::uint32_t>(0, 1024);
    const auto stride = input.ConsumeIntegralInRange<std::uint32_t>(1, 3);
    for (std::uint32_t i = 0; i < count; ++i) filter.entries[first + i * stride] = pattern;
  }
  if (shape == 4) {
    const auto count = input.ConsumeIntegralInRange<std::size_t>(1, 3);
    for (std::size_t i = 0; i < count; ++i) {
      const bool many_rules = input.ConsumeBool();
      filter.entries[pick_number(input)] =
          many_rules ? make_rules(input, 400, 2) : make_rules(input, 3, 160);
    }
  }
  const auto extra = input.ConsumeIntegralInRange<std::size_t>(0, 12);
  for (std::size_t i = 0; i < extra; ++i) filter.entries[pick_number(input)] = make_rules(input);
  // A few numbers, of entries or not, with an action on match of their own.
  const auto others = input.ConsumeIntegralInRange<std::size_t>(0, 3);
  for (std::size_t i = 0; i < others && !filter.entries.empty(); ++i) {
    auto entry = filter.entries.begin();
    std::advance(entry, input.ConsumeIntegralInRange<std::size_t>(0, filter.entries.size() - 1));
    const std::uint32_t number = input.ConsumeBool() ? entry->first : pick_number(input);
    filter.entry_action_on_match[number] = pick_action(input);
  }
  // Sometimes an end of the table past which every number gets one action,
  // with the x32 numbers killed or not.
  if (shape != 0 && input.ConsumeBool()) {
    filter.unknown_from = pick_number(input);
    filter.unknown_action = pick_action(input);
    filter.kill_x32_numbers = input.ConsumeBool();
  }
  return filter;
}

// An argument slot near what the conditions on it compare against: equal,
// equal in one half only, or anything.
std::uint64_t pick_argument(FuzzedDataProvider& input, const std::vector<std::uint64_t>& operands) {
  const int how = input.ConsumeIntegralInRange(0, 3);
  if (operands.empty() || how == 3) return input.ConsumeIntegral<std::uint64_t>();
  const std::uint64_t operand =
      operands[input.ConsumeIntegralInRange<std::size_t>(0, operands.size() - 1)];
  if (how == 0) return operand;
  if (how == 1) return operand ^ (std::uint64_t{1} << input.ConsumeIntegralInRange(32, 63));
  return operand ^ (std::uint64_t{1} << input.ConsumeIntegralInRange(0, 31));
}

seccomp_data make_call(FuzzedDataProvider& input, const SyscallFilter& filter) {
  seccomp_data call{};
  call.arch =
      input.ConsumeIntegralInRange(0, 7) == 7 ? input.PickValueInArray(ARCHES) : filter.target_arch;
  std::vector<std::uint64_t> operands[6];
  const int how = input.ConsumeIntegralInRange(0, 4);
  if (filter.entries.empty() || how == 0) {
    call.nr = static_cast<int>(pick_number(input));
  } else {
    auto entry = filter.entries.begin();
    std::advance(entry, input.ConsumeIntegralInRange<std::size_t>(0, filter.entries.size() - 1));
    std::uint32_t number = entry->first;
    if (how == 1) number += input.ConsumeBool() ? 1U : -1U;
    if (how == 2) number |= X32_SYSCALL_BIT;
    call.nr = static_cast<int>(number);
    for (const SyscallRule& rule : entry->second) {
      for (const ArgCondition& condition : rule.conditions) {
        operands[condition.arg_index].push_back(condition.operand);
        // The masked bits as the operand has them, the others set.
        operands[condition.arg_index].push_back((condition.operand & condition.mask) |
                                                ~condition.mask);
      }
    }
  }
  // Now and then a number at the end of the table, or beside it.
  if (filter.unknown_from != 0 && input.ConsumeIntegralInRange(0, 5) == 5) {
    call.nr = static_cast<int>(filter.unknown_from - 1 + input.ConsumeIntegralInRange(0U, 2U));
  }
  for (std::size_t slot = 0; slot < 6; ++slot) {
    call.args[slot] = pick_argument(input, operands[slot]);
  }
  call.instruction_pointer = input.ConsumeIntegral<std::uint64_t>();
  return call;
}

std::string describe_call(const seccomp_data& call, std::uint32_t got, std::uint32_t expected) {
  char text[256];
  std::snprintf(text, sizeof text, "arch %#x nr %#x args[0] %#llx: program %#x, rule set %#x",
                call.arch, static_cast<unsigned>(call.nr),
                static_cast<unsigned long long>(call.args[0]), got, expected);
  return text;
}

// Compiles the rule set and judges the outcome; tells whether it compiled.
bool check_compiled(const SyscallFilter& filter, FuzzedDataProvider& input) {
  const bool malformed = is_malformed(filter);
  const auto compiled = compile_syscall_filter(filter);

  if (!compiled.ok()) {
    const FilterCompileError error = compiled.error();
    if (error == FilterCompileError::ProgramTooLong) {
      check(loose_size(filter) > BPF_MAXINSNS, "refused as too long a rule set that fits",
            std::to_string(filter.entries.size()) + " entries");
    } else {
      check(malformed, "refused a well-formed rule set",
            std::string(describe_compile_error(error)));
    }
    return false;
  }
  check(!malformed, "compiled a malformed rule set", "");
  const std::vector<sock_filter>& program = compiled.value().instructions;
  check(program.size() <= BPF_MAXINSNS, "program exceeds BPF_MAXINSNS",
        std::to_string(program.size()));

  // Long programs are slow to interpret; a few calls are enough there.
  const std::size_t calls = program.size() > 512 ? 8 : 48;
  for (std::size_t i = 0; i < calls; ++i) {
    const seccomp_data call = make_call(input, filter);
    const auto verdict = testing::run_bpf(program, call);
    check(verdict.ok(), "the interpreter refuses the program",
          verdict.ok() ? ""
                       : "fault " + std::to_string(static_cast<int>(verdict.error().fault)) +
                             " at " + std::to_string(verdict.error().pc));
    const std::uint32_t expected = testing::reference_verdict(filter, call);
    check(verdict.value() == expected, "the program's verdict differs from the rule set's",
          describe_call(call, verdict.value(), expected));
  }
  return true;
}

// The entries that walk_to_the_limit adds: their rules, and the first
// number to try for them. Read from the input before any call record, so
// that the calls cannot use up the bytes that choose them.
struct Fillers {
  bool wanted = false;
  std::vector<SyscallRule> rules;
  std::uint32_t first_number = 0;
};

Fillers choose_fillers(FuzzedDataProvider& input) {
  Fillers fillers;
  fillers.wanted = input.ConsumeIntegralInRange(0, 3) == 3;
  if (!fillers.wanted) return fillers;
  // The entries' cost in instructions sets the steps by which the program
  // grows, so the kinds of entry are varied to land on every size near the
  // limit.
  const ArgCondition low_word{0, ArgCondition::Width::Bits32, ArgCondition::Comparison::NotEqual,
                              1};
  const ArgCondition whole_slot{1, ArgCondition::Width::Bits64, ArgCondition::Comparison::Equal,
                                0x1'0000'0001};
  switch (input.ConsumeIntegralInRange(0, 4)) {
    case 0:
      break;
    case 1:
      fillers.rules = {SyscallRule{{low_word}}};
      break;
    case 2:
      fillers.rules = {SyscallRule{{whole_slot}}};
      break;
    case 3:
      fillers.rules = {SyscallRule{{low_word}}, SyscallRule{{whole_slot, low_word}}};
      break;
    default:
      fillers.rules = make_rules(input);
  }
  fillers.first_number = input.ConsumeIntegral<std::uint32_t>();
  return fillers;
}

// Adds entries to a rule set that compiles until it no longer does, by
// bisection, and judges the programs on both sides of the limit: the longest
// one must still be whole and within BPF_MAXINSNS, and the next one refused
// as too long. Each entry with rules has a body of its own and costs at least
// one instruction, so BPF_MAXINSNS + 1 of them never fit. Entries without
// rules are refused whatever the arguments, and entries whose rules test no
// bit have no body either: a run of consecutive ones is one range of
// numbers, and any number of them fits.
void walk_to_the_limit(const SyscallFilter& filter, const Fillers& chosen,
                       FuzzedDataProvider& input) {
  const std::vector<SyscallRule>& rules = chosen.rules;
  SyscallFilter probe;
  probe.entries[0] = rules;
  if (is_malformed(probe)) return;
  std::vector<std::uint32_t> fillers;
  for (std::uint32_t number = chosen.first_number; fillers.size() <= BPF_MAXINSNS; ++number) {
    if (!filter.entries.contains(number)) fillers.push_back(number);
  }
  // One rule set grows and shrinks in place: copying it for every step
  // would cost more than compiling it.
  SyscallFilter grown = filter;
  std::size_t added = 0;
  const auto with_fillers = [&](std::size_t count) -> const SyscallFilter& {
    for (; added < count; ++added) grown.entries[fillers[added]] = rules;
    for (; added > count; --added) grown.entries.erase(fillers[added - 1]);
    return grown;
  };
  // Rules whose conditions emit no test (none compares a bit) leave the
  // entry no body of its own either, as an entry without rules.
  SyscallFilter one_entry;
  one_entry.entries[5] = rules;
  SyscallFilter unconditional;
  unconditional.entries[5] = {};
  const auto with_body = compile_syscall_filter(one_entry);
  const auto without_body = compile_syscall_filter(unconditional);
  const bool bodiless =
      with_body.ok() && without_body.ok() &&
      with_body.value().instructions.size() <= without_body.value().instructions.size();
  if (rules.empty() || bodiless) {
    // The fillers skip the rule set's own numbers, and each of those splits
    // their run, at a cost of a few instructions: a rule set of an eighth
    // of the limit has room for that.
    const auto original = compile_syscall_filter(filter);
    const auto compiled = compile_syscall_filter(with_fillers(fillers.size()));
    if (original.ok() && original.value().instructions.size() <= BPF_MAXINSNS / 8) {
      check(compiled.ok(), "a run of numbers refused whatever the arguments does not fit", "");
    }
    return;
  }
  std::size_t fits = 0;
  std::size_t too_many = fillers.size();
  while (too_many - fits > 1) {
    const std::size_t middle = fits + (too_many - fits) / 2;
    (compile_syscall_filter(with_fillers(middle)).ok() ? fits : too_many) = middle;
  }
  const auto refused = compile_syscall_filter(with_fillers(too_many));
  if (refused.ok()) {
    check(refused.value().instructions.size() <= BPF_MAXINSNS, "program exceeds BPF_MAXINSNS",
          std::to_string(refused.value().instructions.size()));
  }
  check(!refused.ok() && refused.error() == FilterCompileError::ProgramTooLong,
        "a rule set past the limit is not refused as too long", "");
  check(check_compiled(with_fillers(fits), input), "a rule set that compiled no longer does", "");
}

void run_one(FuzzedDataProvider& input) {
  const SyscallFilter filter = make_filter(input);
  const Fillers fillers = choose_fillers(input);
  if (check_compiled(filter, input) && fillers.wanted) walk_to_the_limit(filter, fillers, input);
}

}  // namespace
}  // namespace qls::fuzzing

// libFuzzer looks the entry point up by this name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  qls::fuzzing::run_one(input);
  return 0;
}
