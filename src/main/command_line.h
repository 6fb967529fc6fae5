// SPDX-License-Identifier: Apache-2.0
// The command line: the two forms of invocation, their usage errors, and the
// checks that every write root is an existing directory and every allowed
// socket a socket or a directory.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/isolation.h"
#include "common/output.h"
#include "common/result.h"
#include "common/sandbox_mode.h"
#include "common/static_text.h"

namespace qls {

namespace usage_parts {
inline constexpr std::string_view HEAD = "usage:\n  ";
inline constexpr std::string_view RUN =
    " --mode read-only|workspace-write [--root <dir>]... -- <argv>...\n  ";
inline constexpr std::string_view PROBE = " --probe";
}  // namespace usage_parts

// The two forms of invocation, each under the program's name.
inline constexpr std::string_view USAGE_TEXT =
    JoinedText<usage_parts::HEAD, PROGRAM_NAME, usage_parts::RUN, PROGRAM_NAME,
               usage_parts::PROBE>::TEXT;

struct ProbeRequest {};

struct RunRequest {
  SandboxMode mode = SandboxMode::ReadOnly;
  std::vector<WriteRoot> roots;        // command-line order; empty for ReadOnly
  std::vector<std::string> command;    // at least one element; bytes as received
  std::optional<int> report_fd;        // the last --report-fd, open for writing
  ScopeSet scopes;                     // empty unless asked for
  std::vector<AllowedSocket> sockets;  // command-line order; only with Scope::PathSockets
  std::vector<HiddenPath> hidden;      // command-line order; either mode
  std::vector<ReadDir> read_dirs;      // command-line order, as given; either mode
};

using Invocation = std::variant<ProbeRequest, RunRequest>;

// A malformed command line; printed as the message, a line feed and the usage text.
struct UsageError {
  std::string message;
  // For a root that is not a directory, or an allowed socket that is neither
  // a socket nor a directory: the errno of its stat, 0 when the path exists
  // but is something else. 0 for every other usage error.
  int error_number = 0;
};

// Whether `fd` is open for writing (fcntl F_GETFL: O_WRONLY or O_RDWR). The
// parser asks it about every --report-fd; a test passes a stand-in.
using WritableCheck = bool (*)(int fd);
bool is_open_for_writing(int fd);

// `args` are the process arguments after argv[0]. Prints nothing; asks the
// process nothing but what `writable` answers.
Result<Invocation, UsageError> parse_invocation(std::span<const std::string_view> args,
                                                WritableCheck writable = is_open_for_writing);

// The report channel of a command line, parsed or not: the descriptor of
// the last --report-fd before -- whose value the parser would accept, read
// as the parser reads options (the value of --mode, --root, --report-fd,
// --scope and --allow-socket is the next argument whatever it is), past any
// other fault. A usage error
// is reported there even when it lies before the option.
std::optional<int> find_report_fd(std::span<const std::string_view> args,
                                  WritableCheck writable = is_open_for_writing);

// Fails with "--root {} is not a directory" for the first root that a stat
// (following symbolic links) does not find to be a directory, with the
// stat's errno when it failed.
Result<Done, UsageError> check_write_roots(std::span<const WriteRoot> roots);

// Fails with "--allow-socket {} is not a socket or a directory" for the first
// socket that a stat (following symbolic links) finds to be neither, with
// the stat's errno when it failed.
Result<Done, UsageError> check_allowed_sockets(std::span<const AllowedSocket> sockets);

// Checks that each --read directory is a directory (a stat, following
// symbolic links) and, when `resolve`, resolves it (symbolic links, "." and
// ".."), as the hidden paths beneath it are compared and walked from there;
// otherwise each is kept as given, as a root is. Fails with "--read {} is
// not a directory" for the first that is not, with the errno when a call
// failed.
Result<std::vector<ReadDir>, UsageError> resolve_read_dirs(std::span<const ReadDir> dirs,
                                                           bool resolve = true);

// Fails for the first hidden path that another grant would leave readable
// or that holds a read directory: one that is, holds or lies beneath a
// write root (resolved), one beneath the device directory /dev/pts, and
// one that is or holds a resolved read directory (`given` names it as the
// caller wrote it).
Result<Done, UsageError> check_hidden_paths(std::span<const HiddenPath> hidden,
                                            std::span<const WriteRoot> roots,
                                            std::span<const ReadDir> resolved,
                                            std::span<const ReadDir> given);

// The whole report of a usage error as written to standard error:
// "quorlix-linux-sandbox: {message}\n{usage text}\n".
std::string usage_report(const UsageError& error);

}  // namespace qls
