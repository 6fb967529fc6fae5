// SPDX-License-Identifier: Apache-2.0
#include "main/command_line.h"

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <utility>

#include "common/output.h"
#include "main/display.h"

namespace qls {
namespace {

constexpr std::string_view MODE_NEEDS_A_VALUE = "--mode needs a value";
constexpr std::string_view ROOT_NEEDS_A_DIRECTORY = "--root needs a directory";
constexpr std::string_view NOTHING_TO_RUN = "nothing to run after --";
constexpr std::string_view PROBE_STANDS_ALONE = "--probe stands alone";
constexpr std::string_view COMMAND_REQUIRED = "a command to run is required after --";
constexpr std::string_view MODE_REQUIRED = "--mode is required";
constexpr std::string_view ROOT_IS_FOR_WORKSPACE_WRITE =
    "--root is for workspace-write; read-only writes nowhere but the devices";

UsageError message(std::string_view before, const std::string& shown, std::string_view after) {
  std::string text;
  text.reserve(before.size() + shown.size() + after.size());
  text += before;
  text += shown;
  text += after;
  return UsageError{std::move(text)};
}

UsageError unknown_argument(std::string_view argument) {
  return message("unknown argument ", quoted_form(argument), "; the command comes after --");
}

UsageError not_a_confined_mode(std::string_view value) {
  return message("--mode ", quoted_form(value),
                 " is not a confined mode: the modes are read-only and workspace-write (full "
                 "never reaches the helper)");
}

UsageError not_absolute(std::string_view root) {
  return message("--root ", plain_form(root), " is not absolute; the caller resolves roots");
}

UsageError not_a_directory(std::string_view root) {
  return message("--root ", plain_form(root), " is not a directory");
}

std::optional<SandboxMode> mode_named(std::string_view word) {
  if (word == "read-only") return SandboxMode::ReadOnly;
  if (word == "workspace-write") return SandboxMode::WorkspaceWrite;
  return std::nullopt;
}

// What the scan has gathered so far; it lives only while parsing.
struct Scan {
  std::optional<SandboxMode> mode;  // the last --mode given
  bool probe = false;
  std::vector<WriteRoot> roots;
  std::optional<std::span<const std::string_view>> command;  // everything after --
};

// The checks that need the whole scan, so that the options before -- may
// come in any order and the last --mode decides.
Result<Invocation, UsageError> finish(Scan scan) {
  if (scan.probe) {
    if (scan.mode || !scan.roots.empty() || scan.command) {
      return UsageError{std::string(PROBE_STANDS_ALONE)};
    }
    return Invocation{ProbeRequest{}};
  }
  if (!scan.command) return UsageError{std::string(COMMAND_REQUIRED)};
  if (!scan.mode) return UsageError{std::string(MODE_REQUIRED)};
  if (*scan.mode == SandboxMode::ReadOnly && !scan.roots.empty()) {
    return UsageError{std::string(ROOT_IS_FOR_WORKSPACE_WRITE)};
  }
  RunRequest run;
  run.mode = *scan.mode;
  run.roots = std::move(scan.roots);
  run.command.assign(scan.command->begin(), scan.command->end());
  return Invocation{std::move(run)};
}

}  // namespace

Result<Invocation, UsageError> parse_invocation(std::span<const std::string_view> args) {
  Scan scan;
  // The value of --mode and --root is always the very next argument, whatever
  // it looks like; the first fault found ends the scan.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view argument = args[i];
    if (!is_valid_utf8(argument)) return unknown_argument(argument);
    if (argument == "--mode") {
      if (++i == args.size() || !is_valid_utf8(args[i])) {
        return UsageError{std::string(MODE_NEEDS_A_VALUE)};
      }
      const std::optional<SandboxMode> mode = mode_named(args[i]);
      if (!mode) return not_a_confined_mode(args[i]);
      scan.mode = mode;
    } else if (argument == "--root") {
      if (++i == args.size()) return UsageError{std::string(ROOT_NEEDS_A_DIRECTORY)};
      // Absoluteness is all the launcher checks here: the caller resolves roots.
      if (!args[i].starts_with('/')) return not_absolute(args[i]);
      scan.roots.emplace_back(args[i]);
    } else if (argument == "--probe") {
      scan.probe = true;
    } else if (argument == "--") {
      // Everything after -- is the command, taken verbatim and never read.
      if (i + 1 == args.size()) return UsageError{std::string(NOTHING_TO_RUN)};
      scan.command = args.subspan(i + 1);
      break;
    } else {
      return unknown_argument(argument);
    }
  }
  return finish(std::move(scan));
}

Result<Done, UsageError> check_write_roots(std::span<const WriteRoot> roots) {
  for (const WriteRoot& root : roots) {
    // A root with a NUL byte cannot come from the process arguments, and the
    // kernel would see only the part before it, so it names no directory.
    struct stat status {};
    if (root.find('\0') != WriteRoot::npos || ::stat(root.c_str(), &status) != 0 ||
        !S_ISDIR(status.st_mode)) {
      return not_a_directory(root);
    }
  }
  return Done{};
}

std::string usage_report(const UsageError& error) {
  std::string report = report_line({error.message});
  report += USAGE_TEXT;
  report += '\n';
  return report;
}

}  // namespace qls
