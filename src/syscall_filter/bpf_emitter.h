// SPDX-License-Identifier: Apache-2.0
// A classic-BPF code generator that needs no fix-ups. Private to the subsystem.
#pragma once

#include <linux/filter.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qls {

// Writes a program from its last instruction to its first, at run time or
// in a constant expression. Every jump then
// goes to an instruction that already exists, so its offset is known when the
// jump is written and nothing needs patching afterwards. A Label names an
// instruction by its distance from the end of the program.
class BackwardEmitter {
 public:
  static constexpr std::size_t MAX_CONDITIONAL_OFFSET = 255;

  using Label = std::size_t;

  // Room for `expected` instructions from the start; more are made as needed.
  // The room is reserved, not filled: a vector of `expected` instructions,
  // made in a constant expression, would be filled by code some compilers
  // cannot evaluate there.
  constexpr explicit BackwardEmitter(std::size_t expected = 64) {
    reversed_.reserve(std::max<std::size_t>(expected, 1));
  }

  constexpr Label ret(std::uint32_t action) { return push(BPF_STMT(BPF_RET | BPF_K, action)); }

  // Loads a 32-bit word of the call record, then goes on at `then`.
  constexpr Label load(std::uint32_t offset, Label then) {
    return statement(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset), then);
  }

  // Keeps only the bits of `mask` in the accumulator, then goes on at `then`.
  constexpr Label keep_bits(std::uint32_t mask, Label then) {
    return statement(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, mask), then);
  }

  // Compares the accumulator with `k` (`comparison` is BPF_JEQ, BPF_JGE, ...).
  constexpr Label jump_if(std::uint16_t comparison, std::uint32_t k, Label when_true,
                          Label when_false) {
    if (distance_to(when_true) > MAX_CONDITIONAL_OFFSET ||
        distance_to(when_false) > MAX_CONDITIONAL_OFFSET) [[unlikely]] {
      bring_within_reach(when_true, when_false);
    }
    return push(
        BPF_JUMP(BPF_JMP | comparison | BPF_K, k, near_offset(when_true), near_offset(when_false)));
  }

  [[nodiscard]] constexpr std::size_t size() const { return reversed_.size(); }

  // Turned around where it lies: a copy would be one more allocation of the
  // whole program.
  constexpr std::vector<sock_filter> take_program() && {
    std::reverse(reversed_.begin(), reversed_.end());
    return std::move(reversed_);
  }

 private:
  // Offset of `target` from the instruction that is written next.
  [[nodiscard]] constexpr std::size_t distance_to(Label target) const {
    return size() - 1 - target;
  }

  [[nodiscard]] constexpr std::uint8_t near_offset(Label target) const {
    return static_cast<std::uint8_t>(distance_to(target));
  }

  // A conditional jump reaches at most 255 instructions ahead; a farther
  // target goes through an unconditional jump placed right before the
  // conditional one is written. That jump moves the other target one further
  // away, out of reach if it was at exactly 255, so both are checked again
  // until both are in reach.
  [[gnu::noinline]] constexpr void bring_within_reach(Label& when_true, Label& when_false) {
    while (true) {
      if (distance_to(when_false) > MAX_CONDITIONAL_OFFSET) {
        when_false = jump(when_false);
      } else if (distance_to(when_true) > MAX_CONDITIONAL_OFFSET) {
        when_true = jump(when_true);
      } else {
        return;
      }
    }
  }

  // BPF_JA takes a 32-bit offset; the compiler stops long before that matters.
  constexpr Label jump(Label target) {
    return push(BPF_JUMP(BPF_JMP | BPF_JA, static_cast<std::uint32_t>(distance_to(target)), 0, 0));
  }

  constexpr Label statement(sock_filter instruction, Label then) {
    if (size() == 0 || then != size() - 1) jump(then);
    return push(instruction);
  }

  constexpr Label push(sock_filter instruction) {
    reversed_.push_back(instruction);
    return reversed_.size() - 1;
  }

  // The instructions written, the last one first.
  std::vector<sock_filter> reversed_;
};

}  // namespace qls
