// SPDX-License-Identifier: Apache-2.0
// The interpreter that judges compiled programs must itself run programs
// right and refuse what the kernel would refuse; a lenient one would let a
// malformed program pass for a correct one.
#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "support/bpf_evaluator.h"
#include "support/filter_checks.h"

namespace qls::testing {
namespace {

// Runs small hand-written classic BPF programs through `run_bpf` and compares each outcome with a
// known verdict or a named fault. `stmt` and `jump` wrap the kernel's initializer macros so that
// instructions can be written inline in vectors, and the opcode constants shorten the commonest
// ones. A table covers loads, jumps, arithmetic, scratch memory and refusals against one shared
// call record. Two further tests pin the length limit and the position reported with a fault.
sock_filter stmt(std::uint16_t code, std::uint32_t k) { return BPF_STMT(code, k); }
// `jt` and `jf` count instructions skipped after the jump itself. With jt = 1 a match passes over
// the next instruction and lands on the one after it, while 0 simply goes on.
sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t jt, std::uint8_t jf) {
  return BPF_JUMP(code, k, jt, jf);
}

// Loads one 32-bit word at a byte offset into `seccomp_data`, so a 64-bit argument takes two
// loads.
constexpr std::uint16_t LOAD = BPF_LD | BPF_W | BPF_ABS;
constexpr std::uint16_t RET_K = BPF_RET | BPF_K;
// The verdict is whatever the accumulator holds, which lets a case expose a loaded or computed
// value directly.
constexpr std::uint16_t RET_A = BPF_RET | BPF_A;

TEST(RunBpf, RunsPrograms) {
  struct Case {
    const char* name;
    std::vector<sock_filter> program;
    // The alternative held also selects the check: a number means the program must finish with
    // that verdict, a `BpfFault` that it must be refused for exactly that reason.
    std::variant<std::uint32_t, BpfFault> outcome;
  };
  // Offsets follow `seccomp_data`: number at 0, architecture at 4, argument n at 16 + 8n, 64 bytes
  // in all. The arithmetic row computes 6 * 7 = 42, less 2 is 40, shifted left by 1 is 80.
  // Dividing by an X of 0 is a normal end with verdict 0, whereas a constant divisor of 0 is a
  // fault.
  const Case cases[] = {
      {"return a constant", {stmt(RET_K, 7)}, 7U},
      {"return the number", {stmt(LOAD, 0), stmt(RET_A, 0)}, 0x29U},
      {"return the architecture",
       {stmt(LOAD, 4), stmt(RET_A, 0)},
       std::uint32_t{AUDIT_ARCH_X86_64}},
      {"low half of argument 0", {stmt(LOAD, 16), stmt(RET_A, 0)}, 0x9ABC'DEF0U},
      {"high half of argument 0", {stmt(LOAD, 20), stmt(RET_A, 0)}, 0x1234'5678U},
      {"high half of argument 5", {stmt(LOAD, 60), stmt(RET_A, 0)}, 0x5U},
      {"equal jumps to jt",
       {stmt(LOAD, 0), jump(BPF_JMP | BPF_JEQ | BPF_K, 0x29, 1, 0), stmt(RET_K, 1), stmt(RET_K, 2)},
       2U},
      {"unequal jumps to jf",
       {stmt(LOAD, 0), jump(BPF_JMP | BPF_JEQ | BPF_K, 0x28, 1, 0), stmt(RET_K, 1), stmt(RET_K, 2)},
       1U},
      {"greater or equal is unsigned",
       {stmt(BPF_LD | BPF_IMM, 0x8000'0000), jump(BPF_JMP | BPF_JGE | BPF_K, 0x4000'0000, 0, 1),
        stmt(RET_K, 1), stmt(RET_K, 2)},
       1U},
      {"greater than, not taken when equal",
       {stmt(LOAD, 0), jump(BPF_JMP | BPF_JGT | BPF_K, 0x29, 0, 1), stmt(RET_K, 1), stmt(RET_K, 2)},
       2U},
      {"bit test",
       {stmt(LOAD, 0), jump(BPF_JMP | BPF_JSET | BPF_K, 0x20, 0, 1), stmt(RET_K, 1),
        stmt(RET_K, 2)},
       1U},
      {"compare with X",
       {stmt(BPF_LDX | BPF_IMM, 0x29), stmt(LOAD, 0), jump(BPF_JMP | BPF_JEQ | BPF_X, 0, 0, 1),
        stmt(RET_K, 1), stmt(RET_K, 2)},
       1U},
      {"unconditional jump", {stmt(BPF_JMP | BPF_JA, 1), stmt(RET_K, 1), stmt(RET_K, 2)}, 2U},
      {"arithmetic",
       {stmt(BPF_LD | BPF_IMM, 6), stmt(BPF_ALU | BPF_MUL | BPF_K, 7),
        stmt(BPF_ALU | BPF_SUB | BPF_K, 2), stmt(BPF_ALU | BPF_LSH | BPF_K, 1), stmt(RET_A, 0)},
       80U},
      {"negation wraps",
       {stmt(BPF_LD | BPF_IMM, 1), stmt(BPF_ALU | BPF_NEG, 0), stmt(RET_A, 0)},
       0xFFFF'FFFFU},
      {"division by a zero X ends with 0",
       {stmt(BPF_LDX | BPF_IMM, 0), stmt(BPF_LD | BPF_IMM, 5), stmt(BPF_ALU | BPF_DIV | BPF_X, 0),
        stmt(RET_K, 9)},
       0U},
      {"scratch word and registers",
       {stmt(LOAD, 0), stmt(BPF_ST, 3), stmt(BPF_LD | BPF_IMM, 0), stmt(BPF_LDX | BPF_MEM, 3),
        stmt(BPF_MISC | BPF_TXA, 0), stmt(RET_A, 0)},
       0x29U},
      {"length of the record", {stmt(BPF_LD | BPF_W | BPF_LEN, 0), stmt(RET_A, 0)}, 64U},
      {"empty program", {}, BpfFault::EmptyProgram},
      {"load past the record", {stmt(LOAD, 64), stmt(RET_A, 0)}, BpfFault::ReadOutOfRange},
      {"unaligned load", {stmt(LOAD, 18), stmt(RET_A, 0)}, BpfFault::ReadOutOfRange},
      {"half-word load",
       {stmt(BPF_LD | BPF_H | BPF_ABS, 0), stmt(RET_A, 0)},
       BpfFault::UnknownOpcode},
      {"indirect load",
       {stmt(BPF_LD | BPF_W | BPF_IND, 0), stmt(RET_A, 0)},
       BpfFault::UnknownOpcode},
      {"made-up opcode", {stmt(0xFFFF, 0), stmt(RET_A, 0)}, BpfFault::UnknownOpcode},
      {"jump past the end", {stmt(BPF_JMP | BPF_JA, 1), stmt(RET_K, 1)}, BpfFault::JumpOutOfRange},
      {"untaken branch past the end",
       {stmt(LOAD, 0), jump(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2), stmt(RET_K, 1), stmt(RET_K, 2)},
       BpfFault::JumpOutOfRange},
      {"no final return", {stmt(LOAD, 0)}, BpfFault::FallsOffEnd},
      {"division by a constant 0",
       {stmt(BPF_ALU | BPF_DIV | BPF_K, 0), stmt(RET_A, 0)},
       BpfFault::DivisionByZero},
      {"shift by 32",
       {stmt(BPF_ALU | BPF_RSH | BPF_K, 32), stmt(RET_A, 0)},
       BpfFault::ShiftOutOfRange},
      {"scratch word past the last", {stmt(BPF_ST, 16), stmt(RET_A, 0)}, BpfFault::ReadOutOfRange},
      {"scratch word never stored",
       {stmt(BPF_LD | BPF_MEM, 2), stmt(RET_A, 0)},
       BpfFault::UnsetScratch},
  };
  // The halves of argument 0 differ, so a load that swapped them would show. Argument 5 starts at
  // 16 + 5 * 8 = 56 and its high half, at 60, is 5. The architecture is passed explicitly to match
  // the row that expects it.
  const seccomp_data call =
      make_call(0x29, {0x1234'5678'9ABC'DEF0, 1, 2, 3, 4, 0x5'0000'0000}, AUDIT_ARCH_X86_64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = run_bpf(c.program, call);
    if (std::holds_alternative<std::uint32_t>(c.outcome)) {
      // Stops the whole test before `value()` is read from a failed outcome, so the rows after a
      // mismatch are not run.
      ASSERT_TRUE(outcome.ok()) << "fault " << static_cast<int>(outcome.error().fault);
      EXPECT_EQ(outcome.value(), std::get<std::uint32_t>(c.outcome));
    } else {
      // The streamed `value()` is evaluated only when this assertion fails, which is when a
      // verdict exists.
      ASSERT_FALSE(outcome.ok()) << "verdict " << outcome.value();
      EXPECT_EQ(outcome.error().fault, std::get<BpfFault>(c.outcome));
    }
  }
}

// Every instruction returns 3, so the first would end either program. Only the length can
// therefore make the second one fail, and the pair fixes the limit as inclusive.
TEST(RunBpf, TakesAtMostTheKernelsLength) {
  const seccomp_data call = make_call(0);
  const std::vector<sock_filter> longest(BPF_MAXINSNS, stmt(RET_K, 3));
  auto accepted = run_bpf(longest, call);
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(accepted.value(), 3U);

  const std::vector<sock_filter> too_long(BPF_MAXINSNS + 1, stmt(RET_K, 3));
  auto refused = run_bpf(too_long, call);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().fault, BpfFault::ProgramTooLong);
}

// Positions count from 0. The loads at 0 and 4 are valid, and offset 66 is both unaligned and past
// the 64-byte record, so the fault belongs to instruction 2.
TEST(RunBpf, NamesTheInstructionAtFault) {
  const std::vector<sock_filter> program = {stmt(LOAD, 0), stmt(LOAD, 4), stmt(LOAD, 66),
                                            stmt(RET_A, 0)};
  auto outcome = run_bpf(program, make_call(0));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().pc, 2U);
}

}  // namespace
}  // namespace qls::testing
