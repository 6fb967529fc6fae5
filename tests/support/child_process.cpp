// SPDX-License-Identifier: Apache-2.0
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "common/unique_fd.h"

namespace qls::testing {
namespace {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Pipe make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  }
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Writes all of `text`; a reader that has gone away only ends the writing.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Reads standard output and error together, so that a child filling one
// pipe never waits on a parent reading the other.
void collect(UniqueFd out, UniqueFd err, RunOutcome& outcome) {
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

void record_ending(int status, RunOutcome& outcome) {
  if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
}

}  // namespace

Child::Child(const std::function<int()>& body) : pid_(::fork()) {
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    // An exception must not carry the child back into the test's own code.
    try {
      ::_exit(body());
    } catch (...) {
      ::_exit(255);
    }
  }
}

Child::~Child() {
  if (end_) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

int Child::wait() {
  if (end_) return *end_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
  }
  if (WIFEXITED(status) || WIFSIGNALED(status)) end_ = status;
  return status;
}

std::optional<int> Child::ended_within(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!end_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done < 0 && errno != EINTR) {
      throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
    }
    if (done == pid_ && (WIFEXITED(status) || WIFSIGNALED(status))) {
      end_ = status;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    } else {
      const timespec five_milliseconds{0, 5'000'000};
      ::nanosleep(&five_milliseconds, nullptr);
    }
  }
  return end_;
}

RunOutcome run_in_child(const std::function<int()>& body, std::string_view input) {
  Pipe in = make_pipe();
  Pipe out = make_pipe();
  Pipe err = make_pipe();

  Child child([&] {
    // The copies on 0, 1 and 2 are what the body sees, and they stay open
    // across an exec; the pipe ends themselves go.
    if (::dup2(in.read_end.get(), STDIN_FILENO) < 0 ||
        ::dup2(out.write_end.get(), STDOUT_FILENO) < 0 ||
        ::dup2(err.write_end.get(), STDERR_FILENO) < 0) {
      return 255;
    }
    for (UniqueFd* end : {&in.read_end, &in.write_end, &out.read_end, &out.write_end, &err.read_end,
                          &err.write_end}) {
      if (end->get() > STDERR_FILENO) end->reset();
    }
    return body();
  });
  in.read_end.reset();
  out.write_end.reset();
  err.write_end.reset();
  // Standard input gets the whole input at once and is closed; the inputs are small.
  write_all(in.write_end.get(), input);
  in.write_end.reset();

  // A failure to collect leaves the child to its owner, which kills it.
  RunOutcome outcome;
  collect(std::move(out.read_end), std::move(err.read_end), outcome);
  record_ending(child.wait(), outcome);
  return outcome;
}

void end_like(int status) {
  if (WIFEXITED(status)) std::exit(WEXITSTATUS(status));
  const int signal_number = WTERMSIG(status);
  ::signal(signal_number, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal_number);
  std::exit(128 + signal_number);
}

int report_findings(std::string_view findings) {
  write_all(STDERR_FILENO, findings);
  return findings.empty() ? 0 : 1;
}

std::string ending(const RunOutcome& outcome) {
  if (outcome.signal != 0) {
    const char* name = ::sigabbrev_np(outcome.signal);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(outcome.signal);
  }
  return "exit " + std::to_string(outcome.exit_status);
}

}  // namespace qls::testing
