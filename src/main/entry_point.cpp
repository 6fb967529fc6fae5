// SPDX-License-Identifier: Apache-2.0
#include "main/entry_point.h"

#include <utility>
#include <variant>

#include "main/command_line.h"
#include "main/exit_status.h"
#include "main/probe.h"
#include "main/report_channel.h"
#include "main/run_sequence.h"

namespace qls {

int entry_point(std::span<const std::string_view> args) {
  auto invocation = parse_invocation(args);
  if (!invocation.ok()) {
    // The command line is wrong, but the caller may still have said where
    // it reads the launcher's failures.
    const ReportChannel channel(find_report_fd(args));
    UsageError& error = invocation.error();
    return end_with(
        channel, {STATUS_USAGE, ReportStep::Usage, error.error_number, std::move(error.message)});
  }
  if (std::holds_alternative<ProbeRequest>(invocation.value())) return run_probe();
  return run_confined(std::get<RunRequest>(invocation.value()));
}

}  // namespace qls
