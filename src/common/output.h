// SPDX-License-Identifier: Apache-2.0
// Writing the launcher's report lines to the standard streams.
//
// Every report is one complete line (or, for usage errors, a few lines
// written as one piece), so each is handed to the kernel whole: standard
// output behaves as line-buffered and standard error as unbuffered.
#pragma once

#include <string_view>

namespace qls {

inline constexpr std::string_view PROGRAM_NAME = "quorlix-linux-sandbox";

enum class Stream { Stdout, Stderr };

// Writes `text` to the stream. A stream whose descriptor is not open counts
// as written. Any other failure ends the process unsuccessfully after
// "quorlix-linux-sandbox: failed printing to {stdout|stderr}: {os error}".
void write_or_exit(Stream stream, std::string_view text);

// The status the process ends with when a report cannot be written.
inline constexpr int FAILED_PRINTING_STATUS = 1;

}  // namespace qls
