// SPDX-License-Identifier: Apache-2.0
// The generic model of a seccomp rule set (number, rules, conditions) and
// its compiler to classic BPF. Private to the subsystem: the rest of the
// program gets a compiled FilterProgram from build_syscall_filter().
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "syscall_filter/syscall_filter.h"

namespace qls {

// One comparison of one system-call argument.
struct ArgCondition {
  enum class Width : std::uint8_t { Bits32, Bits64 };
  // Equal holds when the compared bits are the operand's, NotEqual when they differ.
  enum class Comparison : std::uint8_t { Equal, NotEqual };

  std::uint8_t arg_index = 0;   // 0..5
  Width width = Width::Bits64;  // at 32 bits only the low half of the slot is read
  // No default: a condition says what it compares (g++ warns, fatally
  // here, of an initializer that leaves it out).
  Comparison comparison;
  std::uint64_t operand = 0;  // at 32 bits only the low half counts
  // The bits compared, of the argument and of the operand alike: a type
  // byte, or one flag. A half whose mask is 0 is not read at all.
  std::uint64_t mask = ~std::uint64_t{0};
};

// Matches a call when every condition holds; never empty.
struct SyscallRule {
  std::vector<ArgCondition> conditions;
};

// A rule set: calls of the target architecture are judged by their number;
// a number whose rule list is empty matches every call of it.
struct SyscallFilter {
  std::uint32_t target_arch = 0;                              // audit value, e.g. AUDIT_ARCH_X86_64
  std::map<std::uint32_t, std::vector<SyscallRule>> entries;  // walked in ascending number order
  std::uint32_t action_on_match = 0;                          // a seccomp return value
  std::uint32_t default_action = 0;                           // a seccomp return value
  // The numbers whose match gets another action than `action_on_match`
  // (a second errno); a number here without an entry is never matched.
  std::map<std::uint32_t, std::uint32_t> entry_action_on_match;
  // x86-64's x32 convention: a number carrying X32_SYSCALL_BIT is a foreign
  // call. aarch64 has no such bit (its 32-bit calls come under another
  // architecture value), and its numbers are not tested for it.
  bool kill_x32_numbers = true;
  // Every number from `unknown_from` up (below X32_SYSCALL_BIT where x32
  // numbers are killed) gets `unknown_action` before any entry is looked
  // at: the calls a newer kernel adds past the rule set's table. 0: none.
  std::uint32_t unknown_from = 0;
  std::uint32_t unknown_action = 0;  // a seccomp return value
};

// The same rule set as the compiler reads it: flat rows over storage the
// caller keeps, so that a rule set made from a fixed table is a view of it,
// with no allocation at all. compile_syscall_filter(const SyscallFilter&)
// makes one of these.
//
// One row is one rule: a call of `number` matches it when every condition
// of [first, first + count) of the view's conditions holds; a row without
// conditions matches every call of the number. The rows of one number lie
// together, and together they are its entry: the first rule that holds
// gives the entry's action, the action of every one of its rows.
struct SyscallRow {
  std::uint32_t number;
  std::uint32_t first;
  std::uint16_t count;
  std::uint16_t action;  // an index into the view's actions
};

struct SyscallFilterView {
  std::uint32_t target_arch = 0;
  std::span<const SyscallRow> rows;  // ordered by number
  std::span<const ArgCondition> conditions;
  // The seccomp return value of each action index. The first is the one
  // most entries give: its return is written first.
  std::span<const std::uint32_t> actions;
  std::uint32_t default_action = 0;  // a seccomp return value
  bool kill_x32_numbers = true;      // as in SyscallFilter
  std::uint32_t unknown_from = 0;    // as in SyscallFilter
  std::uint32_t unknown_action = 0;
};

// Every call of a foreign architecture, and, where `kill_x32_numbers` is set,
// every call whose number carries X32_SYSCALL_BIT, gets FOREIGN_ARCH_ACTION
// (SECCOMP_RET_KILL_PROCESS) before its number is looked at.
inline constexpr std::uint32_t FOREIGN_ARCH_ACTION = 0x80000000U;
inline constexpr std::uint32_t X32_SYSCALL_BIT = 0x40000000U;

// Why a rule set cannot be compiled.
enum class FilterCompileError {
  ArgIndexOutOfRange,  // a condition names an argument slot above 5
  EmptyRule,           // a rule without conditions; an always-matching entry has no rules instead
  ProgramTooLong,      // the program would exceed the kernel's BPF_MAXINSNS instructions
  RuleTooLong,         // a rule has more conditions than a row can count
  MalformedView,       // rows out of order, naming conditions or actions the view lacks, or
                       // giving one number two actions
};

// What is wrong, in words, for an internal-error report.
std::string_view describe_compile_error(FilterCompileError error);

// Compiles any rule set into a program that gives, for every `seccomp_data`,
// the verdict the rule set describes. Asks the kernel nothing.
Result<FilterProgram, FilterCompileError> compile_syscall_filter(const SyscallFilter& filter);
// The same for a view.
Result<FilterProgram, FilterCompileError> compile_syscall_filter(const SyscallFilterView& filter);

}  // namespace qls
