// SPDX-License-Identifier: Apache-2.0
#include "main/run_sequence.h"

#include <cerrno>
#include <utility>

#include "common/os_error.h"
#include "common/output.h"
#include "fs_policy/access_policy.h"
#include "main/display.h"
#include "main/exit_status.h"
#include "main/launch.h"
#include "main/preflight.h"
#include "syscall_filter/syscall_filter.h"

namespace qls {
namespace {

int report_cannot_confine(const ConfineError& error) {
  write_or_exit(Stream::Stderr, cannot_confine_report(error));
  return STATUS_CANNOT_CONFINE;
}

int report_cannot_run(const std::string& program, int error_number) {
  write_or_exit(Stream::Stderr, report_line({"cannot run ", plain_form(program), ": ",
                                             os_error_text(error_number)}));
  return error_number == ENOENT ? STATUS_NOT_FOUND : STATUS_CANNOT_RUN;
}

}  // namespace

int run_confined(const RunRequest& request) {
  if (auto roots = check_write_roots(request.roots); !roots.ok()) {
    write_or_exit(Stream::Stderr, usage_report(roots.error()));
    return STATUS_USAGE;
  }

  Preflight preflight = run_preflight_checks();
  if (!preflight.filter.ok()) return report_cannot_confine(preflight.filter.error());

  // From here on the process confines itself step by step; none of it can be undone.
  if (auto applied = apply_access_policy(build_access_policy(request.mode, request.roots));
      !applied.ok()) {
    return report_cannot_confine(applied.error());
  }
  if (auto installed = install_syscall_filter(std::move(preflight.filter).value());
      !installed.ok()) {
    return report_cannot_confine(installed.error());
  }

  const long launched = launch_command(request.command);
  return report_cannot_run(request.command.front(), static_cast<int>(-launched));
}

}  // namespace qls
