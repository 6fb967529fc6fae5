// SPDX-License-Identifier: Apache-2.0
#include "main/run_sequence.h"

#include <cerrno>
#include <utility>

#include "common/os_error.h"
#include "fs_policy/access_policy.h"
#include "main/display.h"
#include "main/exit_status.h"
#include "main/launch.h"
#include "main/preflight.h"
#include "main/report_channel.h"
#include "syscall_filter/syscall_filter.h"

namespace qls {
namespace {

int cannot_confine(const ReportChannel& channel, ReportStep step, const ConfineError& error) {
  return end_with(channel,
                  {STATUS_CANNOT_CONFINE, step, error.error_number, cannot_confine_message(error)});
}

int cannot_run(const ReportChannel& channel, const std::string& program, int error_number) {
  std::string message = "cannot run ";
  message += plain_form(program);
  message += ": ";
  message += os_error_text(error_number);
  return end_with(channel, {error_number == ENOENT ? STATUS_NOT_FOUND : STATUS_CANNOT_RUN,
                            ReportStep::Launch, error_number, std::move(message)});
}

// The access policy of the run, with the folders on the way to its hidden
// paths open and read.
struct Prepared {
  AccessPolicy policy;
  HidingListings listings;
};

// Everything the access policy needs from the file system, looked at before
// the kernel is asked anything: the read directories, the hidden paths
// against the roots, and the folders on the way to them, which are read
// here, unconfined, so that a path that cannot be hidden ends the run.
Result<Prepared, LauncherFailure> prepare_access(const RunRequest& request) {
  if (request.hidden.empty() && request.read_dirs.empty()) {
    return Prepared{
        build_access_policy(request.mode, request.roots, request.scopes, request.sockets), {}};
  }
  Visibility visibility;
  if (auto read_dirs = resolve_read_dirs(request.read_dirs, !request.hidden.empty());
      read_dirs.ok()) {
    visibility.read_dirs = std::move(read_dirs).value();
  } else {
    UsageError& error = read_dirs.error();
    return LauncherFailure{STATUS_USAGE, ReportStep::Roots, error.error_number,
                           std::move(error.message)};
  }
  if (auto hidden = check_hidden_paths(request.hidden, request.roots, visibility.read_dirs,
                                       request.read_dirs);
      !hidden.ok()) {
    return LauncherFailure{STATUS_USAGE, ReportStep::Hide, 0, std::move(hidden.error().message)};
  }
  visibility.hidden = request.hidden;

  Prepared prepared{
      build_access_policy(request.mode, request.roots, request.scopes, request.sockets, visibility),
      {}};
  Result<HidingListings, HideFailure> listings = read_hiding_listings(prepared.policy);
  if (!listings.ok()) {
    HideFailure& failure = listings.error();
    if (failure.refused) {
      return LauncherFailure{STATUS_USAGE, ReportStep::Hide, 0, std::move(failure.message)};
    }
    return LauncherFailure{STATUS_CANNOT_CONFINE, ReportStep::Hide, failure.error_number,
                           cannot_confine_message(ConfineError{std::move(failure.message), 0})};
  }
  prepared.listings = std::move(listings).value();
  return prepared;
}

}  // namespace

int run_confined(const RunRequest& request) {
  // Close-on-exec before any step, so that whatever is started from here on
  // never holds the caller's channel: the caller reads its end at the exec.
  const ReportChannel channel(request.report_fd);

  if (auto roots = check_write_roots(request.roots); !roots.ok()) {
    UsageError& error = roots.error();
    return end_with(
        channel, {STATUS_USAGE, ReportStep::Roots, error.error_number, std::move(error.message)});
  }
  if (auto sockets = check_allowed_sockets(request.sockets); !sockets.ok()) {
    UsageError& error = sockets.error();
    return end_with(
        channel, {STATUS_USAGE, ReportStep::Sockets, error.error_number, std::move(error.message)});
  }

  Result<Prepared, LauncherFailure> prepared = prepare_access(request);
  if (!prepared.ok()) return end_with(channel, std::move(prepared.error()));

  Preflight preflight = run_preflight_checks();
  if (!preflight.filter.ok()) {
    const ReportStep step =
        preflight.landlock_abi > 0 ? ReportStep::FilterBuild : ReportStep::LandlockQuery;
    return cannot_confine(channel, step, preflight.filter.error());
  }

  // From here on the process confines itself step by step; none of it can be
  // undone. The first step asks the kernel for its ABI once more and refuses
  // isolation that ABI cannot give before it confines anything.
  if (auto applied = apply_access_policy(prepared.value().policy, prepared.value().listings);
      !applied.ok()) {
    return cannot_confine(channel, ReportStep::Landlock, applied.error());
  }
  // The folders' descriptors are of no more use once their rules are in.
  // cppcheck-suppress unreadVariable ; the assignment closes them
  prepared.value().listings = {};
  if (auto installed = install_syscall_filter(std::move(preflight.filter).value());
      !installed.ok()) {
    return cannot_confine(channel, ReportStep::FilterInstall, installed.error());
  }

  const long launched = launch_command(request.command);
  return cannot_run(channel, request.command.front(), static_cast<int>(-launched));
}

}  // namespace qls
