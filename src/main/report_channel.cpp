// SPDX-License-Identifier: Apache-2.0
#include "main/report_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "common/output.h"
#include "main/command_line.h"
#include "main/display.h"
#include "main/exit_status.h"

namespace qls {

std::string report_channel_line(const LauncherFailure& failure) {
  std::string line = R"({"status":)";
  line += std::to_string(failure.status);
  line += R"(,"step":")";
  line += step_name(failure.step);
  line += R"(","errno":)";
  // An error number of 2 gives "errno":2, while 0, meaning no system error, gives "errno":null.
  line += failure.error_number != 0 ? std::to_string(failure.error_number) : "null";
  line += R"(,"message":)";
  // Unlike the step name, the message gets no quotes here: json_string has to supply them along
  // with the escaping.
  line += json_string(failure.message);
  line += "}\n";
  return line;
}

std::string stderr_report(const LauncherFailure& failure) {
  if (failure.step == ReportStep::Usage || failure.step == ReportStep::Roots ||
      failure.step == ReportStep::Sockets ||
      (failure.step == ReportStep::Hide && failure.status == STATUS_USAGE)) {
    return usage_report(UsageError{failure.message});
  }
  return report_line({failure.message});
}

// No descriptor becomes -1, which turns the constructor's work and every send into a no-op.
ReportChannel::ReportChannel(std::optional<int> fd) : fd_(fd.value_or(-1)) {
  if (fd_ < 0) return;
  // The parser found the descriptor open, and nothing has closed it since,
  // so neither call can fail.
  const int flags = ::fcntl(fd_, F_GETFD);
  // F_SETFD replaces the whole flag set, so the new flag is added to those just read.
  if (flags >= 0) ::fcntl(fd_, F_SETFD, flags | FD_CLOEXEC);
}

void ReportChannel::send(std::string_view line) const {
  if (fd_ >= 0) (void)write_all(fd_, line);
}

int end_with(const ReportChannel& channel, LauncherFailure failure) {
  if (const int error = write_stream(Stream::Stderr, stderr_report(failure)); error != 0) {
    // The failure is replaced whole, so the channel line and the returned status both describe the
    // failed print; a launch failure's 126, for example, is no longer reported anywhere.
    failure = {FAILED_PRINTING_STATUS, ReportStep::Print, error,
               failed_printing_message(Stream::Stderr, error)};
    // Standard error has just failed, so this most likely goes nowhere.
    (void)write_stream(Stream::Stderr, report_line({failure.message}));
  }
  // Sent last, because its content depends on whether standard error took the report.
  channel.send(report_channel_line(failure));
  return failure.status;
}

}  // namespace qls
