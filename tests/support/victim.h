// SPDX-License-Identifier: Apache-2.0
// A process outside the sandbox that a command tries to reach: a child of
// the test that only waits, and logs every signal that reaches it before
// the signal has its usual effect (the end of it, for most).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "support/child_process.h"

namespace qls::testing {

class Victim {
 public:
  enum class User { Same, Nobody };

  // Started at once, as the test's user or as nobody, and ready to log
  // once this returns; it ends with its parent. Throws std::runtime_error
  // when it cannot be started.
  explicit Victim(User user = User::Same);

  [[nodiscard]] pid_t pid() const { return child_.pid(); }

  // What happened to it, one line each: every signal it received
  // ("SIGTERM"), then how it ended ("end: SIGTERM", "end: exit 253"), or
  // "running" when it has not ended within `limit`.
  std::string log(std::chrono::milliseconds limit = std::chrono::milliseconds(500));

 private:
  // Closed with the victim, or when it cannot be started.
  struct LogPipe {
    LogPipe();  // throws std::runtime_error
    LogPipe(const LogPipe&) = delete;
    LogPipe& operator=(const LogPipe&) = delete;
    ~LogPipe();
    int read_end = -1;   // the test's, not blocking
    int write_end = -1;  // the victim's, closed in the test once it runs
  };

  LogPipe log_pipe_;
  Child child_;
  std::string log_;  // what has been read of it so far
};

}  // namespace qls::testing
