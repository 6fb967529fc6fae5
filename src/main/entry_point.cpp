// SPDX-License-Identifier: Apache-2.0
#include "main/entry_point.h"

#include <variant>

#include "common/output.h"
#include "main/command_line.h"
#include "main/exit_status.h"
#include "main/probe.h"
#include "main/run_sequence.h"

namespace qls {

int entry_point(std::span<const std::string_view> args) {
  auto invocation = parse_invocation(args);
  if (!invocation.ok()) {
    write_or_exit(Stream::Stderr, usage_report(invocation.error()));
    return STATUS_USAGE;
  }
  if (std::holds_alternative<ProbeRequest>(invocation.value())) return run_probe();
  return run_confined(std::get<RunRequest>(invocation.value()));
}

}  // namespace qls
