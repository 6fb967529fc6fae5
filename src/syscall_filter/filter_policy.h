// SPDX-License-Identifier: Apache-2.0
// The launcher's fixed rule set, for the architecture it is built for.
// Private to the subsystem.
#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "common/build_target.h"
#include "syscall_filter/filter_compiler.h"
#include "syscall_filter/refusal_table.h"
#include "syscall_filter/syscall_filter.h"

namespace qls {

// What the rule set needs to know about one architecture.
struct FilterTarget {
  std::string_view arch_name;  // as the build names it, e.g. "x86_64"
  std::uint32_t audit_arch;    // the `arch` value of its calls in `seccomp_data`
  CompactTable (*refusals)();  // its rows, under its numbers
  bool has_x32;                // numbers with X32_SYSCALL_BIT are foreign calls
  std::uint32_t unknown_from;  // the first number past its table, answered ENOSYS
  // The program of its rule set, compiled at compile time by the compiler
  // that compiles any view at run time.
  std::span<const sock_filter> program;
};

// The filter target for an architecture name, or nullptr when it has none.
const FilterTarget* find_filter_target(std::string_view arch_name);

// The rule set of the target's refusal rows: each row a rule under its
// number, answered as the row says; every number past the table answers
// ENOSYS; everything else is allowed. The launcher's program is the same
// rule set as a view of its rows, compiled at compile time (the target's
// `program`); this is its generic model, for the tests.
SyscallFilter make_syscall_filter(const FilterTarget& target);

// build_syscall_filter for a named architecture: a copy of its target's
// program.
Result<FilterProgram, ConfineError> build_syscall_filter_for(std::string_view arch_name);

}  // namespace qls
