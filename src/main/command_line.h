// SPDX-License-Identifier: Apache-2.0
// The command line: the two forms of invocation, their usage errors, and the
// check that every write root is an existing directory.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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
  std::vector<WriteRoot> roots;      // command-line order; empty for ReadOnly
  std::vector<std::string> command;  // at least one element; bytes as received
};

using Invocation = std::variant<ProbeRequest, RunRequest>;

// A malformed command line; printed as the message, a line feed and the usage text.
struct UsageError {
  std::string message;
};

// `args` are the process arguments after argv[0]. Prints nothing.
Result<Invocation, UsageError> parse_invocation(std::span<const std::string_view> args);

// Fails with "--root {} is not a directory" for the first root that a stat
// (following symbolic links) does not find to be a directory.
Result<Done, UsageError> check_write_roots(std::span<const WriteRoot> roots);

// The whole report of a usage error as written to standard error:
// "quorlix-linux-sandbox: {message}\n{usage text}\n".
std::string usage_report(const UsageError& error);

}  // namespace qls
