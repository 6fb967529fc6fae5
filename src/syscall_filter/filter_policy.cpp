// SPDX-License-Identifier: Apache-2.0
#include "syscall_filter/filter_policy.h"

#include <linux/audit.h>
#include <linux/seccomp.h>

#include <array>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "common/internal_error.h"

namespace qls {
namespace {

// Documented values the rule set is written against.
static_assert(AUDIT_ARCH_X86_64 == 0xC000003EU && AUDIT_ARCH_AARCH64 == 0xC00000B7U);
static_assert(SECCOMP_RET_ALLOW == 0x7FFF0000U);
static_assert(SECCOMP_RET_ERRNO == 0x00050000U && EPERM == 1 && ENOSYS == 38);

// The two targets the launcher is built for; every other architecture has
// no filter. Calls under aarch64's 32-bit convention (a compat task, where
// the processor has one) come as AUDIT_ARCH_ARM and are killed as foreign.
constexpr FilterTarget FILTER_TARGETS[] = {
    {"x86_64", AUDIT_ARCH_X86_64, x86_64_compact_refusals, true, X86_64_UNKNOWN_FROM},
    {"aarch64", AUDIT_ARCH_AARCH64, aarch64_compact_refusals, false, AARCH64_UNKNOWN_FROM},
};

// Each answer's seccomp action, at the answer's index.
std::array<std::uint32_t, ANSWER_COUNT> answer_actions() {
  return {action_of(Answer::Eperm), action_of(Answer::Enosys), action_of(Answer::Kill)};
}

}  // namespace

const FilterTarget* find_filter_target(std::string_view arch_name) {
  for (const FilterTarget& target : FILTER_TARGETS) {
    if (target.arch_name == arch_name) return &target;
  }
  return nullptr;
}

SyscallFilter make_syscall_filter(const FilterTarget& target) {
  SyscallFilter filter;
  filter.target_arch = target.audit_arch;
  filter.action_on_match = action_of(Answer::Eperm);
  filter.default_action = SECCOMP_RET_ALLOW;
  filter.kill_x32_numbers = target.has_x32;
  filter.unknown_from = target.unknown_from;
  filter.unknown_action = action_of(Answer::Enosys);
  const CompactTable table = target.refusals();
  const std::array<std::uint32_t, ANSWER_COUNT> actions = answer_actions();
  for (const CompactRefusal& row : table.rows) {
    std::vector<SyscallRule>& rules = filter.entries[row.number];
    if (row.action != answer_index(Answer::Eperm))
      filter.entry_action_on_match[row.number] = actions.at(row.action);
    if (row.count == 0) continue;  // every call of the number
    const std::span<const ArgCondition> conditions = table.conditions.subspan(row.first, row.count);
    rules.push_back(SyscallRule{{conditions.begin(), conditions.end()}});
  }
  return filter;
}

Result<FilterProgram, ConfineError> build_syscall_filter_for(std::string_view arch_name) {
  const FilterTarget* target = find_filter_target(arch_name);
  if (target == nullptr) {
    return ConfineError{"seccomp: no filter for " + std::string(arch_name)};
  }
  // The rule set is a view of the compact rows where they lie: each row is a
  // rule, each answer an index into the answers' actions.
  const CompactTable table = target->refusals();
  const std::array<std::uint32_t, ANSWER_COUNT> actions = answer_actions();
  auto compiled = compile_syscall_filter(SyscallFilterView{
      target->audit_arch, table.rows, table.conditions, actions, SECCOMP_RET_ALLOW, target->has_x32,
      target->unknown_from, action_of(Answer::Enosys)});
  if (!compiled.ok()) {
    // The rule set is fixed and a few instructions long: this is a defect.
    internal_error("the seccomp rule set does not compile: " +
                   std::string(describe_compile_error(compiled.error())));
  }
  return std::move(compiled).value();
}

Result<FilterProgram, ConfineError> build_syscall_filter() {
  return build_syscall_filter_for(BUILD_ARCH);
}

}  // namespace qls
