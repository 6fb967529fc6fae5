// SPDX-License-Identifier: Apache-2.0
// The ABI emulator itself: the run tests lean on its answer reaching every
// descendant and on its status being the program's.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace qls::testing {
namespace {

// Runs "abi_emulator ABI -- inspect WORDS". The ABI is a string because it may be a version or the
// name of an error.
RunOutcome emulate(const std::string& abi, const std::vector<std::string>& inspect_words) {
  std::vector<std::string> argv{test_tool_path("abi_emulator"), abi, "--",
                                test_tool_path("inspect")};
  argv.insert(argv.end(), inspect_words.begin(), inspect_words.end());
  return run_program(argv);
}

TEST(AbiEmulator, AnswersTheVersionQueryForTheProgramAndItsDescendants) {
  // The first line comes from the outer inspect, the other four from the one it spawns. One filter
  // in the descendant shows that it inherited the emulator's and that none was added on the way.
  const RunOutcome three =
      emulate("3", {"landlock-abi", "spawn", test_tool_path("inspect"), "landlock-abi", "status"});
  EXPECT_EQ(three.out,
            "landlock-abi: 3\nlandlock-abi: 3\nNoNewPrivs: 1\nSeccomp: 2\nSeccomp_filters: 1\n");
  EXPECT_EQ(three.err, "");
  EXPECT_EQ(three.exit_status, 0);

  // Version 0 stands for a kernel without Landlock, so the query fails with ENOSYS and does not
  // answer 0.
  const RunOutcome none = emulate("0", {"landlock-abi"});
  EXPECT_EQ(none.out, "landlock-abi: ENOSYS\n");
  EXPECT_EQ(none.exit_status, 0);

  for (const char* error : {"ENOSYS", "EOPNOTSUPP", "EPERM"}) {
    SCOPED_TRACE(error);
    const RunOutcome hidden =
        emulate(error, {"landlock-abi", "spawn", test_tool_path("inspect"), "landlock-abi"});
    EXPECT_EQ(hidden.out,
              "landlock-abi: " + std::string(error) + "\nlandlock-abi: " + error + "\n");
    EXPECT_EQ(hidden.exit_status, 0);
  }
}

TEST(AbiEmulator, EndsAsTheProgramEnds) {
  EXPECT_EQ(emulate("5", {"exit", "4"}).exit_status, 4);
  // The death must arrive as a signal; an exit status of 128 + 15 = 143 would not pass.
  const RunOutcome killed = emulate("5", {"raise", std::to_string(SIGTERM)});
  EXPECT_EQ(killed.signal, SIGTERM);
}

}  // namespace
}  // namespace qls::testing
