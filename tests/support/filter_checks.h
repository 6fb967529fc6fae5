// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the filter tests: call records, verdicts of programs,
// the comparison of two programs instruction by instruction, and a fixture
// holding the program the launcher builds for one architecture.
#pragma once

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/seccomp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "support/bpf_evaluator.h"
#include "syscall_filter/filter_policy.h"

namespace qls::testing {

inline seccomp_data make_call(std::uint32_t nr, std::array<std::uint64_t, 6> args = {},
                              std::uint32_t arch = AUDIT_ARCH_X86_64) {
  seccomp_data call{};
  call.nr = static_cast<int>(nr);
  call.arch = arch;
  call.instruction_pointer = 0x7f00'dead'beefULL;
  for (std::size_t i = 0; i < args.size(); ++i) call.args[i] = args[i];
  return call;
}

// A value no seccomp verdict has: what a malformed program gives.
inline constexpr std::uint64_t MALFORMED = 0x1'0000'0000ULL;

// The program's verdict for `call`; a malformed program fails the test.
inline std::uint64_t verdict_of(std::span<const sock_filter> program, const seccomp_data& call) {
  auto verdict = run_bpf(program, call);
  if (!verdict.ok()) {
    ADD_FAILURE() << "malformed program: fault " << static_cast<int>(verdict.error().fault)
                  << " at instruction " << verdict.error().pc;
    return MALFORMED;
  }
  return verdict.value();
}

// Fails the test unless both programs have the same instructions, field by field.
inline void expect_same_program(std::span<const sock_filter> first,
                                std::span<const sock_filter> second) {
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(first[i].code, second[i].code);
    EXPECT_EQ(first[i].jt, second[i].jt);
    EXPECT_EQ(first[i].jf, second[i].jf);
    EXPECT_EQ(first[i].k, second[i].k);
  }
}

// A test of the program the launcher builds for `arch_name` (as
// build_syscall_filter_for names it), whose calls carry `audit_arch`.
class BuiltFilterTest : public ::testing::Test {
 protected:
  BuiltFilterTest(std::string_view arch_name, std::uint32_t audit_arch)
      : arch_name_(arch_name), audit_arch_(audit_arch) {}

  void SetUp() override {
    auto built = build_syscall_filter_for(arch_name_);
    ASSERT_TRUE(built.ok()) << built.error().text;
    program_ = std::move(built).value();
  }

  [[nodiscard]] std::uint64_t verdict(const seccomp_data& call) const {
    return verdict_of(program_.instructions, call);
  }
  // The call `nr` with `args`, from this architecture unless `arch` is given.
  [[nodiscard]] std::uint64_t verdict(std::uint32_t nr, std::array<std::uint64_t, 6> args = {},
                                      std::optional<std::uint32_t> arch = std::nullopt) const {
    return verdict(make_call(nr, args, arch.value_or(audit_arch_)));
  }

  FilterProgram program_;

 private:
  std::string_view arch_name_;
  std::uint32_t audit_arch_;
};

}  // namespace qls::testing
