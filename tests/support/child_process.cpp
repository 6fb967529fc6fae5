// SPDX-License-Identifier: Apache-2.0
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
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

void wait_for(pid_t pid, RunOutcome& outcome) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
  }
  if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
}

}  // namespace

RunOutcome run_in_child(const std::function<int()>& body, std::string_view input) {
  Pipe in = make_pipe();
  Pipe out = make_pipe();
  Pipe err = make_pipe();

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // The copies on 0, 1 and 2 are what the body sees, and they stay open
    // across an exec; the pipe ends themselves go.
    if (::dup2(in.read_end.get(), STDIN_FILENO) < 0 ||
        ::dup2(out.write_end.get(), STDOUT_FILENO) < 0 ||
        ::dup2(err.write_end.get(), STDERR_FILENO) < 0) {
      ::_exit(255);
    }
    for (UniqueFd* end : {&in.read_end, &in.write_end, &out.read_end, &out.write_end, &err.read_end,
                          &err.write_end}) {
      if (end->get() > STDERR_FILENO) end->reset();
    }
    ::_exit(body());
  }
  in.read_end.reset();
  out.write_end.reset();
  err.write_end.reset();
  // Standard input gets the whole input at once and is closed; the inputs are small.
  write_all(in.write_end.get(), input);
  in.write_end.reset();

  RunOutcome outcome;
  try {
    collect(std::move(out.read_end), std::move(err.read_end), outcome);
  } catch (...) {
    ::kill(pid, SIGKILL);
    wait_for(pid, outcome);
    throw;
  }
  wait_for(pid, outcome);
  return outcome;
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
