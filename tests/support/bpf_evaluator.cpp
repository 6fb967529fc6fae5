// SPDX-License-Identifier: Apache-2.0
#include "support/bpf_evaluator.h"

#include <array>
#include <cstring>
#include <optional>

namespace qls::testing {
namespace {

// Runs a classic-BPF seccomp program against one seccomp_data record and gives the value it
// returns, or a fault with the instruction it belongs to. run_bpf first sends the whole program
// through check_program, which applies check_instruction to each instruction and then looks at the
// last one; only after that does it interpret. The interpreter leans on this check: it reads the
// data and the scratch words without testing offsets again, so an opcode newly admitted by the
// check also needs its case in run_bpf. What depends on register values, such as a shift by X, is
// tested while running.
constexpr std::uint32_t DATA_SIZE = sizeof(seccomp_data);
static_assert(DATA_SIZE == 64);

// BPF_NEG is left out because it takes no operand; check_instruction admits it by its exact code
// alone, so a negation with the X bit set is refused.
bool is_alu_operation(std::uint16_t operation) {
  switch (operation) {
    case BPF_ADD:
    case BPF_SUB:
    case BPF_MUL:
    case BPF_DIV:
    case BPF_OR:
    case BPF_AND:
    case BPF_LSH:
    case BPF_RSH:
    case BPF_MOD:
    case BPF_XOR:
      return true;
    default:
      return false;
  }
}

bool is_conditional_jump(std::uint16_t operation) {
  return operation == BPF_JEQ || operation == BPF_JGT || operation == BPF_JGE ||
         operation == BPF_JSET;
}

// The load-time check: every instruction, taken or not, must be acceptable.
std::optional<BpfFault> check_instruction(std::span<const sock_filter> program, std::size_t pc) {
  const sock_filter& insn = program[pc];
  // Offsets count from the next instruction. In a program of 5, a jump at pc 2 may use offset 1,
  // which lands on instruction 4, but not 2, which lands past the end.
  const auto reaches = [&](std::size_t offset) { return pc + 1 + offset < program.size(); };
  const std::uint16_t code = insn.code;
  switch (code) {
    case BPF_LD | BPF_W | BPF_ABS:
      // The last word that can be loaded is at offset 60: 62 fails on alignment and 64 on range.
      // The two tests together keep the four bytes that read_word copies inside the record.
      if (insn.k >= DATA_SIZE || insn.k % 4 != 0) return BpfFault::ReadOutOfRange;
      return std::nullopt;
    case BPF_LD | BPF_W | BPF_LEN:
    case BPF_LDX | BPF_W | BPF_LEN:
    case BPF_LD | BPF_IMM:
    case BPF_LDX | BPF_IMM:
    case BPF_RET | BPF_K:
    case BPF_RET | BPF_A:
    case BPF_MISC | BPF_TAX:
    case BPF_MISC | BPF_TXA:
    case BPF_ALU | BPF_NEG:
      return std::nullopt;
    case BPF_LD | BPF_MEM:
    case BPF_LDX | BPF_MEM:
    case BPF_ST:
    case BPF_STX:
      if (insn.k >= BPF_MEMWORDS) return BpfFault::ReadOutOfRange;
      return std::nullopt;
    case BPF_JMP | BPF_JA:
      if (!reaches(insn.k)) return BpfFault::JumpOutOfRange;
      return std::nullopt;
    default:
      break;
  }
  // What is left: an ALU operation or a conditional jump, on K or X, and no other bit set.
  const std::uint16_t operation = BPF_OP(code);
  // With the source bit cleared, one comparison serves both the K and the X form, and a stray bit
  // anywhere else makes it fail, so the code ends as UnknownOpcode.
  const auto without_source = static_cast<std::uint16_t>(code & ~BPF_X);
  if (BPF_CLASS(code) == BPF_ALU && is_alu_operation(operation) &&
      without_source == (BPF_ALU | operation)) {
    // Only a constant can be judged before the run. For an operand in X, run_bpf makes the same
    // tests when it reaches the instruction.
    if (BPF_SRC(code) == BPF_K && (operation == BPF_DIV || operation == BPF_MOD) && insn.k == 0) {
      return BpfFault::DivisionByZero;
    }
    if (BPF_SRC(code) == BPF_K && (operation == BPF_LSH || operation == BPF_RSH) && insn.k >= 32) {
      return BpfFault::ShiftOutOfRange;
    }
    return std::nullopt;
  }
  if (BPF_CLASS(code) == BPF_JMP && is_conditional_jump(operation) &&
      without_source == (BPF_JMP | operation)) {
    // Both targets must exist, even one that no input would ever select.
    if (!reaches(insn.jt) || !reaches(insn.jf)) return BpfFault::JumpOutOfRange;
    return std::nullopt;
  }
  return BpfFault::UnknownOpcode;
}

// The empty test has to come first, since back() needs at least one instruction. The fault
// reported is the first in program order, and the ending is looked at only once each instruction
// has passed.
std::optional<BpfError> check_program(std::span<const sock_filter> program) {
  if (program.empty()) return BpfError{BpfFault::EmptyProgram, 0};
  if (program.size() > BPF_MAXINSNS) return BpfError{BpfFault::ProgramTooLong, BPF_MAXINSNS};
  for (std::size_t pc = 0; pc < program.size(); ++pc) {
    if (auto fault = check_instruction(program, pc)) return BpfError{*fault, pc};
  }
  // Jumps only go forward, so a final return ends every path.
  const std::uint16_t last = program.back().code;
  if (last != (BPF_RET | BPF_K) && last != (BPF_RET | BPF_A)) {
    return BpfError{BpfFault::FallsOffEnd, program.size() - 1};
  }
  return std::nullopt;
}

// Copies four bytes in the machine's own byte order, so a 64-bit argument is seen as two words. On
// a little-endian machine offset 16 gives the low half of args[0] and offset 20 the high half.
std::uint32_t read_word(const seccomp_data& data, std::uint32_t offset) {
  std::uint32_t word;
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(&data) + offset, sizeof word);
  return word;
}

struct Machine {
  std::uint32_t a = 0;
  std::uint32_t x = 0;
  std::array<std::uint32_t, BPF_MEMWORDS> scratch{};
  // Tells a stored 0 from a word never written, which scratch alone cannot do as it starts out
  // zeroed.
  std::array<bool, BPF_MEMWORDS> stored{};
};

}  // namespace

Result<std::uint32_t, BpfError> run_bpf(std::span<const sock_filter> program,
                                        const seccomp_data& data, std::size_t* executed) {
  if (auto error = check_program(program)) return *error;

  Machine m;
  std::size_t count = 0;
  if (executed == nullptr) executed = &count;
  *executed = 0;
  for (std::size_t pc = 0; pc < program.size(); ++pc) {
    ++*executed;
    const sock_filter& insn = program[pc];
    const std::uint16_t code = insn.code;
    const auto fault = [&](BpfFault kind) { return BpfError{kind, pc}; };
    switch (BPF_CLASS(code)) {
      case BPF_LD:
      case BPF_LDX: {
        std::uint32_t value = insn.k;
        if (BPF_MODE(code) == BPF_ABS) value = read_word(data, insn.k);
        if (BPF_MODE(code) == BPF_LEN) value = DATA_SIZE;
        if (BPF_MODE(code) == BPF_MEM) {
          if (!m.stored[insn.k]) return fault(BpfFault::UnsetScratch);
          value = m.scratch[insn.k];
        }
        (BPF_CLASS(code) == BPF_LD ? m.a : m.x) = value;
        break;
      }
      case BPF_ST:
      case BPF_STX:
        m.scratch[insn.k] = BPF_CLASS(code) == BPF_ST ? m.a : m.x;
        m.stored[insn.k] = true;
        break;
      case BPF_ALU: {
        const std::uint32_t operand = BPF_SRC(code) == BPF_X ? m.x : insn.k;
        switch (BPF_OP(code)) {
          case BPF_ADD:
            m.a += operand;
            break;
          case BPF_SUB:
            m.a -= operand;
            break;
          case BPF_MUL:
            m.a *= operand;
            break;
          case BPF_OR:
            m.a |= operand;
            break;
          case BPF_AND:
            m.a &= operand;
            break;
          case BPF_XOR:
            m.a ^= operand;
            break;
          case BPF_NEG:
            m.a = 0U - m.a;
            break;
          case BPF_DIV:
          case BPF_MOD:
            // The kernel ends a program that divides by a zero X with the value 0.
            if (operand == 0) return 0U;
            m.a = BPF_OP(code) == BPF_DIV ? m.a / operand : m.a % operand;
            break;
          case BPF_LSH:
          case BPF_RSH:
            if (operand >= 32) return fault(BpfFault::ShiftOutOfRange);
            m.a = BPF_OP(code) == BPF_LSH ? m.a << operand : m.a >> operand;
            break;
        }
        break;
      }
      case BPF_JMP: {
        if (BPF_OP(code) == BPF_JA) {
          pc += insn.k;
          break;
        }
        const std::uint32_t operand = BPF_SRC(code) == BPF_X ? m.x : insn.k;
        bool taken = false;
        switch (BPF_OP(code)) {
          case BPF_JEQ:
            taken = m.a == operand;
            break;
          case BPF_JGT:
            taken = m.a > operand;
            break;
          case BPF_JGE:
            taken = m.a >= operand;
            break;
          case BPF_JSET:
            taken = (m.a & operand) != 0;
            break;
        }
        pc += taken ? insn.jt : insn.jf;
        break;
      }
      case BPF_RET:
        return BPF_RVAL(code) == BPF_A ? m.a : insn.k;
      case BPF_MISC:
        if (BPF_MISCOP(code) == BPF_TAX) {
          m.x = m.a;
        } else {
          m.a = m.x;
        }
        break;
    }
  }
  return BpfError{BpfFault::FallsOffEnd, program.size() - 1};  // ruled out by the check
}

}  // namespace qls::testing
