// SPDX-License-Identifier: Apache-2.0
#include "main/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "common/output.h"
#include "fs_policy/access_policy.h"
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
constexpr std::string_view SCOPE_NEEDS_A_VALUE = "--scope needs a value";
constexpr std::string_view ALLOW_SOCKET_NEEDS_A_SOCKET = "--allow-socket needs a socket";
constexpr std::string_view ALLOW_SOCKET_IS_FOR_PATH_SOCKETS =
    "--allow-socket is for --scope path-sockets; without it every unix socket is reachable";
constexpr std::string_view REPORT_FD_NEEDS_A_DESCRIPTOR = "--report-fd needs a descriptor";
constexpr std::string_view HIDE_NEEDS_A_PATH = "--hide needs a path";
constexpr std::string_view READ_NEEDS_A_DIRECTORY = "--read needs a directory";

// Every option that takes the next argument as its value, whatever it looks
// like. The pre-scan for the report channel skips these values as the
// parser takes them, so an option the parser learns belongs here as well.
constexpr std::array<std::string_view, 7> OPTIONS_WITH_A_VALUE = {
    "--mode", "--root", "--report-fd", "--scope", "--allow-socket", "--hide", "--read"};

UsageError message(std::string_view before, const std::string& shown, std::string_view after) {
  std::string text;
  text.reserve(before.size() + shown.size() + after.size());
  text += before;
  text += shown;
  text += after;
  return UsageError{std::move(text)};
}

// A usage error that also names the errno the check of the argument got.
UsageError with_error_number(UsageError error, int error_number) {
  error.error_number = error_number;
  return error;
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

UsageError not_a_directory(std::string_view root, int error_number) {
  return with_error_number(message("--root ", plain_form(root), " is not a directory"),
                           error_number);
}

UsageError not_a_descriptor_number(std::string_view value) {
  return message("--report-fd ", quoted_form(value), " is not a descriptor number");
}

UsageError standard_stream(std::string_view value) {
  return message("--report-fd ", std::string(value),
                 " is a standard stream, which the command keeps; the report needs a "
                 "descriptor of its own");
}

UsageError not_open_for_writing(std::string_view value) {
  return message("--report-fd ", std::string(value), " is not open for writing");
}

// A descriptor number is decimal digits only (no sign, no spaces), at most
// INT_MAX.
std::optional<int> descriptor_number(std::string_view value) {
  if (value.empty()) return std::nullopt;
  long long number = 0;
  for (const char digit : value) {
    if (digit < '0' || digit > '9') return std::nullopt;
    number = number * 10 + (digit - '0');
    if (number > std::numeric_limits<int>::max()) return std::nullopt;
  }
  return static_cast<int>(number);
}

// The descriptor a --report-fd value names, or why it cannot be the report
// channel. 0, 1 and 2 are refused: the exec would close the command's own
// standard stream.
Result<int, UsageError> report_descriptor(std::string_view value, WritableCheck writable) {
  const std::optional<int> fd = descriptor_number(value);
  if (!fd) return not_a_descriptor_number(value);
  if (*fd <= STDERR_FILENO) return standard_stream(value);
  if (!writable(*fd)) return not_open_for_writing(value);
  return *fd;
}

UsageError not_a_scope(std::string_view value) {
  return message("--scope ", quoted_form(value),
                 " is not a scope: the scopes are signals, abstract-sockets and path-sockets");
}

UsageError socket_not_absolute(std::string_view socket) {
  return message("--allow-socket ", plain_form(socket),
                 " is not absolute; the caller resolves sockets");
}

UsageError not_a_socket(std::string_view socket, int error_number) {
  return with_error_number(
      message("--allow-socket ", plain_form(socket), " is not a socket or a directory"),
      error_number);
}

UsageError hidden_not_absolute(std::string_view path) {
  return message("--hide ", plain_form(path), " is not absolute; the caller resolves hidden paths");
}

UsageError hidden_not_resolved(std::string_view path) {
  return message("--hide ", plain_form(path),
                 " has a . or .. component; the caller resolves hidden paths");
}

UsageError read_not_absolute(std::string_view dir) {
  return message("--read ", plain_form(dir), " is not absolute; the caller resolves directories");
}

UsageError read_not_a_directory(std::string_view dir, int error_number) {
  return with_error_number(message("--read ", plain_form(dir), " is not a directory"),
                           error_number);
}

// The path with every link, "." and ".." resolved, or nothing with errno set.
std::optional<std::string> real_path(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// "." and ".." would need the kernel to tell where they lead, and a hidden
// path is compared with the roots and read directories as written.
bool has_dot_component(std::string_view path) {
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view component = path.substr(at, end - at);
    if (component == "." || component == "..") return true;
    at = end + 1;
  }
  return false;
}

std::optional<Scope> scope_named(std::string_view word) {
  if (word == "signals") return Scope::Signals;
  if (word == "abstract-sockets") return Scope::AbstractSockets;
  if (word == "path-sockets") return Scope::PathSockets;
  return std::nullopt;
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
  std::optional<int> report_fd;  // the last --report-fd given
  ScopeSet scopes;
  std::vector<AllowedSocket> sockets;
  std::vector<HiddenPath> hidden;
  std::vector<ReadDir> read_dirs;
  std::optional<std::span<const std::string_view>> command;  // everything after --
};

// The checks that need the whole scan, so that the options before -- may
// come in any order and the last --mode decides.
Result<Invocation, UsageError> finish(Scan scan) {
  if (scan.probe) {
    if (scan.mode || !scan.roots.empty() || scan.report_fd || !scan.scopes.empty() ||
        !scan.sockets.empty() || !scan.hidden.empty() || !scan.read_dirs.empty() || scan.command) {
      return UsageError{std::string(PROBE_STANDS_ALONE)};
    }
    return Invocation{ProbeRequest{}};
  }
  if (!scan.command) return UsageError{std::string(COMMAND_REQUIRED)};
  if (!scan.mode) return UsageError{std::string(MODE_REQUIRED)};
  if (*scan.mode == SandboxMode::ReadOnly && !scan.roots.empty()) {
    return UsageError{std::string(ROOT_IS_FOR_WORKSPACE_WRITE)};
  }
  // A socket is allowed only where unlisted ones are refused; anywhere else
  // the list would promise a restriction that is not there.
  if (!scan.sockets.empty() && !scan.scopes.has(Scope::PathSockets)) {
    return UsageError{std::string(ALLOW_SOCKET_IS_FOR_PATH_SOCKETS)};
  }
  RunRequest run;
  run.mode = *scan.mode;
  run.roots = std::move(scan.roots);
  run.report_fd = scan.report_fd;
  run.scopes = scan.scopes;
  run.sockets = std::move(scan.sockets);
  run.hidden = std::move(scan.hidden);
  run.read_dirs = std::move(scan.read_dirs);
  run.command.assign(scan.command->begin(), scan.command->end());
  return Invocation{std::move(run)};
}

}  // namespace

Result<Invocation, UsageError> parse_invocation(std::span<const std::string_view> args,
                                                WritableCheck writable) {
  Scan scan;
  // The value of an option is always the very next argument, whatever it
  // looks like; the first fault found ends the scan.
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
    } else if (argument == "--report-fd") {
      if (++i == args.size()) return UsageError{std::string(REPORT_FD_NEEDS_A_DESCRIPTOR)};
      Result<int, UsageError> fd = report_descriptor(args[i], writable);
      if (!fd.ok()) return std::move(fd).error();
      scan.report_fd = fd.value();
    } else if (argument == "--scope") {
      if (++i == args.size() || !is_valid_utf8(args[i])) {
        return UsageError{std::string(SCOPE_NEEDS_A_VALUE)};
      }
      const std::optional<Scope> scope = scope_named(args[i]);
      if (!scope) return not_a_scope(args[i]);
      scan.scopes.add(*scope);
    } else if (argument == "--allow-socket") {
      if (++i == args.size()) return UsageError{std::string(ALLOW_SOCKET_NEEDS_A_SOCKET)};
      if (!args[i].starts_with('/')) return socket_not_absolute(args[i]);
      scan.sockets.emplace_back(args[i]);
    } else if (argument == "--hide") {
      if (++i == args.size()) return UsageError{std::string(HIDE_NEEDS_A_PATH)};
      if (!args[i].starts_with('/')) return hidden_not_absolute(args[i]);
      if (has_dot_component(args[i])) return hidden_not_resolved(args[i]);
      scan.hidden.emplace_back(args[i]);
    } else if (argument == "--read") {
      if (++i == args.size()) return UsageError{std::string(READ_NEEDS_A_DIRECTORY)};
      if (!args[i].starts_with('/')) return read_not_absolute(args[i]);
      scan.read_dirs.emplace_back(args[i]);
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

std::optional<int> find_report_fd(std::span<const std::string_view> args, WritableCheck writable) {
  std::optional<int> found;
  for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    const std::string_view argument = args[i];
    if (std::find(OPTIONS_WITH_A_VALUE.begin(), OPTIONS_WITH_A_VALUE.end(), argument) ==
        OPTIONS_WITH_A_VALUE.end()) {
      continue;
    }
    if (++i == args.size()) break;
    if (argument != "--report-fd") continue;
    if (Result<int, UsageError> fd = report_descriptor(args[i], writable); fd.ok()) {
      found = fd.value();
    }
  }
  return found;
}

bool is_open_for_writing(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int access = flags & O_ACCMODE;
  return access == O_WRONLY || access == O_RDWR;
}

Result<Done, UsageError> check_write_roots(std::span<const WriteRoot> roots) {
  for (const WriteRoot& root : roots) {
    // A root with a NUL byte cannot come from the process arguments, and the
    // kernel would see only the part before it, so it names no directory.
    if (root.find('\0') != WriteRoot::npos) return not_a_directory(root, 0);
    struct stat status {};
    if (::stat(root.c_str(), &status) != 0) return not_a_directory(root, errno);
    if (!S_ISDIR(status.st_mode)) return not_a_directory(root, 0);
  }
  return Done{};
}

Result<Done, UsageError> check_allowed_sockets(std::span<const AllowedSocket> sockets) {
  for (const AllowedSocket& socket : sockets) {
    // As for roots: a NUL byte would leave the kernel a different path. A
    // directory allows every socket beneath it, as a Landlock rule does.
    if (socket.find('\0') != AllowedSocket::npos) return not_a_socket(socket, 0);
    struct stat status {};
    if (::stat(socket.c_str(), &status) != 0) return not_a_socket(socket, errno);
    if (!S_ISSOCK(status.st_mode) && !S_ISDIR(status.st_mode)) return not_a_socket(socket, 0);
  }
  return Done{};
}

Result<std::vector<ReadDir>, UsageError> resolve_read_dirs(std::span<const ReadDir> dirs,
                                                           bool resolve) {
  std::vector<ReadDir> resolved;
  resolved.reserve(dirs.size());
  for (const ReadDir& dir : dirs) {
    if (dir.find('\0') != ReadDir::npos) return read_not_a_directory(dir, 0);
    struct stat status {};
    if (::stat(dir.c_str(), &status) != 0) return read_not_a_directory(dir, errno);
    if (!S_ISDIR(status.st_mode)) return read_not_a_directory(dir, 0);
    if (!resolve) {
      resolved.push_back(dir);
      continue;
    }
    // Resolved once, here: the folders on the way to a hidden path beneath
    // it are named from this path down.
    std::optional<std::string> real = real_path(dir);
    if (!real) return read_not_a_directory(dir, errno);
    resolved.push_back(std::move(*real));
  }
  return resolved;
}

Result<Done, UsageError> check_hidden_paths(std::span<const HiddenPath> hidden,
                                            std::span<const WriteRoot> roots,
                                            std::span<const ReadDir> resolved,
                                            std::span<const ReadDir> given) {
  if (hidden.empty()) return Done{};
  std::vector<std::string> real_roots;
  real_roots.reserve(roots.size());
  for (const WriteRoot& root : roots) {
    // A root that is gone by now gets no rule, so it grants nothing.
    real_roots.push_back(real_path(root).value_or(""));
  }
  for (const HiddenPath& path : hidden) {
    for (std::size_t i = 0; i < roots.size(); ++i) {
      if (real_roots[i].empty()) continue;
      if (path_within(path, real_roots[i]) || path_within(real_roots[i], path)) {
        return message("--hide " + plain_form(path) + " overlaps --root ", plain_form(roots[i]),
                       "; a write root grants everything beneath it");
      }
    }
    if (path_within(path, "/dev/pts") && !path_within("/dev/pts", path)) {
      return message("--hide ", plain_form(path),
                     " lies beneath /dev/pts; a device path grants everything beneath it");
    }
    for (std::size_t i = 0; i < resolved.size(); ++i) {
      if (path_within(resolved[i], path)) {
        return message("--read " + plain_form(given[i]) + " lies in --hide ", plain_form(path),
                       "; nothing there can be read");
      }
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
