// SPDX-License-Identifier: Apache-2.0
// Writing the launcher's report lines to the standard streams.
//
// Every report is one complete line (or, for usage errors, a few lines
// written as one piece), so each is handed to the kernel whole: standard
// output behaves as line-buffered and standard error as unbuffered.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace qls {

// The name every report line begins with.
inline constexpr std::string_view PROGRAM_NAME = "quorlix-linux-sandbox";
// What follows the name on every report line.
inline constexpr std::string_view REPORT_SEPARATOR = ": ";

// "quorlix-linux-sandbox: {parts, one after the other}\n": every report
// line the launcher writes has this shape, and this is where it is made.
std::string report_line(std::initializer_list<std::string_view> parts);

enum class Stream { Stdout, Stderr };

// Writes all of `text` to `fd`, going on after an interrupted or a short
// write; returns 0, or the errno of the write that failed.
int write_all(int fd, std::string_view text);

// Writes `text` to the stream; returns 0, or the errno of the failed write.
// A stream whose descriptor is not open counts as written.
int write_stream(Stream stream, std::string_view text);

// "failed printing to {stdout|stderr}: {os error}", the message of a report
// that could not be written.
std::string failed_printing_message(Stream stream, int error_number);

// Writes `text` to the stream. A stream whose descriptor is not open counts
// as written. Any other failure ends the process unsuccessfully after
// "quorlix-linux-sandbox: failed printing to {stdout|stderr}: {os error}".
void write_or_exit(Stream stream, std::string_view text);

// The status the process ends with when a report cannot be written.
inline constexpr int FAILED_PRINTING_STATUS = 1;

}  // namespace qls
