// SPDX-License-Identifier: Apache-2.0
#include "support/reference_filter.h"

#include <algorithm>

namespace qls::testing {
namespace {

// Works out a rule set's verdict by walking its data directly. reference_verdict settles
// architecture and number first, then picks the entry's own match action or the common one; one
// rule whose conditions all pass holds is enough, and otherwise the default action stands.
bool holds(const ArgCondition& condition, const seccomp_data& call) {
  std::uint64_t mask = condition.mask;
  if (condition.width == ArgCondition::Width::Bits32) mask &= 0xFFFF'FFFF;
  const std::uint64_t argument = call.args[condition.arg_index] & mask;
  // The operand is masked too, so its bits outside the mask cannot spoil a match: with mask 0xF0,
  // argument 0x13 and operand 0x1F both become 0x10.
  const std::uint64_t operand = condition.operand & mask;
  switch (condition.comparison) {
    case ArgCondition::Comparison::Equal:
      return argument == operand;
    case ArgCondition::Comparison::NotEqual:
      return argument != operand;
  }
  return false;
}

}  // namespace

std::uint32_t reference_verdict(const SyscallFilter& filter, const seccomp_data& call) {
  if (call.arch != filter.target_arch) return FOREIGN_ARCH_ACTION;
  const auto number = static_cast<std::uint32_t>(call.nr);
  if (filter.kill_x32_numbers && number >= X32_SYSCALL_BIT) return FOREIGN_ARCH_ACTION;
  if (filter.unknown_from != 0 && number >= filter.unknown_from) return filter.unknown_action;
  const auto entry = filter.entries.find(number);
  if (entry == filter.entries.end()) return filter.default_action;
  const auto other_action = filter.entry_action_on_match.find(number);
  const std::uint32_t match = other_action == filter.entry_action_on_match.end()
                                  ? filter.action_on_match
                                  : other_action->second;
  const std::vector<SyscallRule>& rules = entry->second;
  if (rules.empty()) return match;
  for (const SyscallRule& rule : rules) {
    if (std::all_of(rule.conditions.begin(), rule.conditions.end(),
                    [&](const ArgCondition& c) { return holds(c, call); })) {
      return match;
    }
  }
  return filter.default_action;
}

}  // namespace qls::testing
