// SPDX-License-Identifier: Apache-2.0
// A classic-BPF interpreter for seccomp programs, used to judge compiled
// filters by running them. It accepts what the kernel's seccomp loader
// accepts and refuses the rest, so a program it runs is one the kernel takes.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/result.h"

namespace qls::testing {

enum class BpfFault {
  EmptyProgram,     // no instructions at all
  ProgramTooLong,   // more than BPF_MAXINSNS instructions
  UnknownOpcode,    // an opcode seccomp does not accept
  JumpOutOfRange,   // a jump whose target lies past the last instruction
  ReadOutOfRange,   // a load outside `seccomp_data`, or not 4-byte aligned, or past the scratch
                    // words
  FallsOffEnd,      // the last instruction is not a return
  DivisionByZero,   // division or remainder by a constant 0
  ShiftOutOfRange,  // a shift by 32 or more
  UnsetScratch,     // a scratch word read before anything was stored in it
};

struct BpfError {
  BpfFault fault;
  std::size_t pc;  // the instruction at fault
};

// The seccomp return value that `program` gives for `data`. The whole program
// is checked before it runs, as the kernel checks it on loading. `executed`,
// when given, counts the instructions run on the way.
Result<std::uint32_t, BpfError> run_bpf(std::span<const sock_filter> program,
                                        const seccomp_data& data, std::size_t* executed = nullptr);

}  // namespace qls::testing
