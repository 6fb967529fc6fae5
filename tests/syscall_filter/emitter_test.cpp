// SPDX-License-Identifier: Apache-2.0
// The code generator's jumps, right at the reach of a conditional jump. The
// compiler's own layouts rarely put a target there, so it is set up by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "support/filter_checks.h"
#include "syscall_filter/bpf_emitter.h"

namespace qls::testing {
namespace {

constexpr std::uint32_t TRUE_VERDICT = 0x1111;
constexpr std::uint32_t FALSE_VERDICT = 0x2222;
constexpr std::uint32_t UNREACHABLE = 0xDEAD;
constexpr std::uint32_t TAKEN_NR = 7;

// "if nr == 7" with its two targets `true_distance` and `false_distance`
// instructions past the comparison, the gaps filled with unreachable returns.
std::vector<sock_filter> comparison_with_targets_at(std::size_t true_distance,
                                                    std::size_t false_distance) {
  BackwardEmitter out;
  const std::size_t farthest = std::max(true_distance, false_distance);
  BackwardEmitter::Label when_true = 0;
  BackwardEmitter::Label when_false = 0;
  for (std::size_t distance = farthest + 1; distance-- > 0;) {
    const std::uint32_t verdict = distance == true_distance    ? TRUE_VERDICT
                                  : distance == false_distance ? FALSE_VERDICT
                                                               : UNREACHABLE;
    const BackwardEmitter::Label label = out.ret(verdict);
    if (distance == true_distance) when_true = label;
    if (distance == false_distance) when_false = label;
  }
  const BackwardEmitter::Label test = out.jump_if(BPF_JEQ, TAKEN_NR, when_true, when_false);
  out.load(0, test);  // seccomp_data.nr
  return std::move(out).take_program();
}

TEST(BackwardEmitter, ReachesBothTargetsAtAnyDistance) {
  const std::size_t reach = BackwardEmitter::MAX_CONDITIONAL_OFFSET;
  const std::pair<std::size_t, std::size_t> distances[] = {
      {0, 1},
      {1, 0},
      {reach, 0},
      {0, reach},
      {reach + 1, 0},
      {0, reach + 1},
      {reach, reach - 1},
      {reach - 1, reach},
      {reach + 1, reach},
      {reach, reach + 1},
      {reach + 1, reach + 2},
      {reach + 2, reach + 1},
      {1000, 3},
      {3, 1000},
      {1000, 999},
      {999, 1000},
  };
  for (const auto& [true_distance, false_distance] : distances) {
    SCOPED_TRACE(::testing::Message()
                 << "true at " << true_distance << ", false at " << false_distance);
    const std::vector<sock_filter> program =
        comparison_with_targets_at(true_distance, false_distance);
    EXPECT_EQ(verdict_of(program, make_call(TAKEN_NR)), TRUE_VERDICT);
    EXPECT_EQ(verdict_of(program, make_call(TAKEN_NR + 1)), FALSE_VERDICT);
  }
}

}  // namespace
}  // namespace qls::testing
