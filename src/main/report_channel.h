// SPDX-License-Identifier: Apache-2.0
// The report channel: a descriptor the caller opened for writing and named
// with --report-fd. The exec of the command closes it with nothing written;
// when the launcher ends by itself, it writes one JSON line there that says
// how, beside the report on standard error.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qls {

// Where a run ended without starting the command.
enum class ReportStep {
  Usage,          // a malformed command line
  Roots,          // a write root that is not a directory
  Sockets,        // an allowed socket that is neither a socket nor a directory
  Hide,           // a hidden path refused, or a folder on the way to it unreadable
  LandlockQuery,  // no usable Landlock
  FilterBuild,    // the system-call filter cannot be built
  Landlock,       // the Landlock step failed or was not enforced
  FilterInstall,  // the kernel refused the system-call filter
  Launch,         // the command could not be started
  Print,          // the report could not be written to standard error
};

// The step names of the channel, in the order of ReportStep.
inline constexpr std::array<std::string_view, 10> REPORT_STEP_NAMES = {
    "usage",        "roots",    "sockets",        "hide",   "landlock_query",
    "filter_build", "landlock", "filter_install", "launch", "print",
};
static_assert(static_cast<std::size_t>(ReportStep::Print) + 1 == REPORT_STEP_NAMES.size());

inline constexpr std::string_view step_name(ReportStep step) {
  return REPORT_STEP_NAMES[static_cast<std::size_t>(step)];
}
static_assert(step_name(ReportStep::Sockets) == "sockets");
static_assert(step_name(ReportStep::Hide) == "hide");
static_assert(step_name(ReportStep::LandlockQuery) == "landlock_query");
static_assert(step_name(ReportStep::FilterInstall) == "filter_install");

// How the launcher ended by itself.
struct LauncherFailure {
  int status;  // the exit status
  ReportStep step;
  int error_number;  // the system error, 0 when there is none
  // The report on standard error after "quorlix-linux-sandbox: ", without
  // its line feed and without the usage text that follows a usage error.
  std::string message;
};

// {"status":N,"step":"...","errno":N|null,"message":"..."} and a line feed.
std::string report_channel_line(const LauncherFailure& failure);

// The whole report on standard error: "quorlix-linux-sandbox: ", the
// message, a line feed, and for a usage error, a root, an allowed socket,
// a read directory or a refused hidden path (status 121) the usage text.
std::string stderr_report(const LauncherFailure& failure);

// The caller's descriptor, or none. The launcher never closes it: the exec
// of the command does, or the end of the launcher's process.
class ReportChannel {
 public:
  // Marks `fd` close-on-exec, so that no command started from here holds it.
  explicit ReportChannel(std::optional<int> fd);

  // Writes `line` whole; a failure is of no further use to anyone and is
  // ignored, since the report on standard error stands.
  void send(std::string_view line) const;

 private:
  int fd_ = -1;
};

// Writes the failure's report to standard error and its line to the
// channel, and returns the exit status. When standard error refuses the
// report, "failed printing to stderr: ..." is tried there instead, the
// status is 1 and the channel reports that failure.
int end_with(const ReportChannel& channel, LauncherFailure failure);

}  // namespace qls
