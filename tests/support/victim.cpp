// SPDX-License-Identifier: Apache-2.0
#include "support/victim.h"

#include <fcntl.h>
#include <poll.h>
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
// have without the handler: a signal ignored by default changes nothing, a
// stop signal stops the victim (and the handler stays for the next one),
// any other one ends it as itself.
void log_and_pass_on(int signal_number) {
  const auto byte = static_cast<unsigned char>(signal_number);
  (void)!::write(log_fd, &byte, 1);
  switch (signal_number) {
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
      return;
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
      ::raise(SIGSTOP);
      return;
    default:
      // Blocked while this handler runs, it arrives as soon as the handler
      // returns, at its default action.
      ::signal(signal_number, SIG_DFL);
      ::raise(signal_number);
  }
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
  // Ready: a 0, which no signal has as its number.
  const unsigned char ready = 0;
  if (::write(write_end, &ready, 1) != 1) return 253;
  for (;;) ::pause();
}

std::string signal_name(int signal_number) {
  const char* name = ::sigabbrev_np(signal_number);
  return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal_number);
}

}  // namespace

Victim::LogPipe::LogPipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  }
  if (::fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    throw std::runtime_error(std::string("fcntl: ") + std::strerror(error));
  }
  read_end = ends[0];
  write_end = ends[1];
}

Victim::LogPipe::~LogPipe() {
  for (const int end : {read_end, write_end}) {
    if (end >= 0) ::close(end);
  }
}

Victim::Victim(User user)
    : child_(
          [this, user] { return wait_as_victim(user, log_pipe_.read_end, log_pipe_.write_end); }) {
  ::close(log_pipe_.write_end);
  log_pipe_.write_end = -1;
  // Nothing may reach it before its handlers are in place.
  pollfd ready{log_pipe_.read_end, POLLIN, 0};
  unsigned char byte = 1;
  int polled = 0;
  while ((polled = ::poll(&ready, 1, 10'000)) < 0 && errno == EINTR) {
  }
  if (polled != 1 || ::read(log_pipe_.read_end, &byte, 1) != 1 || byte != 0) {
    throw std::runtime_error("the victim did not get ready: " + log(std::chrono::seconds(1)));
  }
}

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
