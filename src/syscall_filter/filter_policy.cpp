// SPDX-License-Identifier: Apache-2.0
#include "syscall_filter/filter_policy.h"

#include <linux/audit.h>
#include <linux/seccomp.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <string>

#include "syscall_filter/compact_rows.h"
#include "syscall_filter/filter_compiler_core.h"

namespace qls {
namespace {

// Documented values the rule set is written against.
static_assert(AUDIT_ARCH_X86_64 == 0xC000003EU && AUDIT_ARCH_AARCH64 == 0xC00000B7U);
static_assert(SECCOMP_RET_ALLOW == 0x7FFF0000U);
static_assert(SECCOMP_RET_ERRNO == 0x00050000U && EPERM == 1 && ENOSYS == 38);

// Each answer's seccomp action, at the answer's index.
constexpr std::array<std::uint32_t, ANSWER_COUNT> ANSWER_ACTIONS = {
    action_of(Answer::Eperm), action_of(Answer::Enosys), action_of(Answer::Kill)};

// A target's rule set as the compiler reads it: a view of its compact rows,
// each row a rule, each answer an index into the answers' actions.
template <const auto& COMPACT>
constexpr SyscallFilterView view_of(std::uint32_t audit_arch, bool has_x32,
                                    std::uint32_t unknown_from) {
  return {audit_arch,        COMPACT.rows, COMPACT.conditions, ANSWER_ACTIONS,
          SECCOMP_RET_ALLOW, has_x32,      unknown_from,       action_of(Answer::Enosys)};
}

constexpr SyscallFilterView X86_64_VIEW =
    view_of<compact_rows::COMPACT>(AUDIT_ARCH_X86_64, true, X86_64_UNKNOWN_FROM);
constexpr SyscallFilterView AARCH64_VIEW =
    view_of<compact_rows::AARCH64_COMPACT>(AUDIT_ARCH_AARCH64, false, AARCH64_UNKNOWN_FROM);

// Not constexpr: a rule set that does not compile is no constant, and the
// build stops at its fold.
inline void the_rule_set_does_not_compile() {}

template <const SyscallFilterView& VIEW>
consteval std::size_t program_length() {
  const filter_compiler::Compiled compiled = filter_compiler::compile_view(VIEW);
  if (compiled.error) the_rule_set_does_not_compile();
  return compiled.program.size();
}

// A view's program, compiled here, at compile time: the launch only copies
// it.
template <const SyscallFilterView& VIEW>
consteval std::array<sock_filter, program_length<VIEW>()> fold_program() {
  const filter_compiler::Compiled compiled = filter_compiler::compile_view(VIEW);
  std::array<sock_filter, program_length<VIEW>()> program{};
  std::copy(compiled.program.begin(), compiled.program.end(), program.begin());
  return program;
}

constexpr auto X86_64_PROGRAM = fold_program<X86_64_VIEW>();
constexpr auto AARCH64_PROGRAM = fold_program<AARCH64_VIEW>();

// The two targets the launcher is built for; every other architecture has
// no filter. Calls under aarch64's 32-bit convention (a compat task, where
// the processor has one) come as AUDIT_ARCH_ARM and are killed as foreign.
constexpr FilterTarget FILTER_TARGETS[] = {
    {"x86_64", AUDIT_ARCH_X86_64, x86_64_compact_refusals, true, X86_64_UNKNOWN_FROM,
     X86_64_PROGRAM},
    {"aarch64", AUDIT_ARCH_AARCH64, aarch64_compact_refusals, false, AARCH64_UNKNOWN_FROM,
     AARCH64_PROGRAM},
};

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
  for (const CompactRefusal& row : table.rows) {
    std::vector<SyscallRule>& rules = filter.entries[row.number];
    if (row.action != answer_index(Answer::Eperm))
      filter.entry_action_on_match[row.number] = ANSWER_ACTIONS.at(row.action);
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
  return FilterProgram{{target->program.begin(), target->program.end()}};
}

Result<FilterProgram, ConfineError> build_syscall_filter() {
  return build_syscall_filter_for(BUILD_ARCH);
}

}  // namespace qls
