// SPDX-License-Identifier: Apache-2.0
// Compiles a SyscallFilter into classic BPF for the kernel's seccomp.
// The rule set's generic model is flattened into a view, which the
// compiler of filter_compiler_core.h compiles.
#include "syscall_filter/filter_compiler.h"

#include <linux/seccomp.h>
#include <sys/syscall.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "syscall_filter/filter_compiler_core.h"

namespace qls {

static_assert(FOREIGN_ARCH_ACTION == SECCOMP_RET_KILL_PROCESS);
#if defined(__x86_64__)
// Only x86-64's header defines it.
static_assert(X32_SYSCALL_BIT == __X32_SYSCALL_BIT);
#endif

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
  filter_compiler::Compiled compiled = filter_compiler::compile_view(filter);
  if (compiled.error) return *compiled.error;
  return FilterProgram{std::move(compiled.program)};
}

}  // namespace qls
