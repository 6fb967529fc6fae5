// SPDX-License-Identifier: Apache-2.0
#include "support/victim.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "support/unprivileged.h"

namespace qls::testing {
namespace {

int log_fd = -1;  // in the victim: where it logs what reaches it

// Logs the signal as one byte, its number; then lets it act as it would
// have without the handler: a signal ignored by default changes nothing,
// any other one ends (or stops) the victim as itself.
void log_and_pass_on(int signal_number) {
  const auto byte = static_cast<unsigned char>(signal_number);
  (void)!::write(log_fd, &byte, 1);
  if (signal_number == SIGCHLD || signal_number == SIGCONT || signal_number == SIGURG ||
      signal_number == SIGWINCH) {
    return;
  }
  // Blocked while this handler runs, it arrives as soon as the handler returns.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

int wait_as_victim(Victim::User user, int read_end, int write_end) {
  ::close(read_end);
  log_fd = write_end;
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return 253;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    // Not the C library's own real-time signals, which it would refuse anyway.
    if (signal_number >= 32 && signal_number < SIGRTMIN) continue;
    ::signal(signal_number, log_and_pass_on);
  }
  if (user == Victim::User::Nobody && !become_nobody()) return 253;
  for (;;) ::pause();
}

std::string signal_name(int signal_number) {
  const char* name = ::sigabbrev_np(signal_number);
  return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal_number);
}

}  // namespace

Victim::LogPipe Victim::open_log() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  }
  if (::fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    throw std::runtime_error(std::string("fcntl: ") + std::strerror(errno));
  }
  return {ends[0], ends[1]};
}

Victim::Victim(User user)
    : log_pipe_(open_log()), child_([this, user] {
        return wait_as_victim(user, log_pipe_.read_end, log_pipe_.write_end);
      }) {
  ::close(log_pipe_.write_end);
  log_pipe_.write_end = -1;
}

Victim::~Victim() { ::close(log_pipe_.read_end); }

std::string Victim::log(std::chrono::milliseconds limit) {
  const std::optional<int> end = child_.ended_within(limit);
  unsigned char numbers[256];
  for (ssize_t got; (got = ::read(log_pipe_.read_end, numbers, sizeof numbers)) > 0;) {
    for (ssize_t i = 0; i < got; ++i) log_ += signal_name(numbers[i]) + "\n";
  }
  if (!end) return log_ + "running\n";
  RunOutcome outcome;
  if (WIFEXITED(*end)) outcome.exit_status = WEXITSTATUS(*end);
  if (WIFSIGNALED(*end)) outcome.signal = WTERMSIG(*end);
  return log_ + "end: " + ending(outcome) + "\n";
}

}  // namespace qls::testing
