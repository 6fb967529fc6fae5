// SPDX-License-Identifier: Apache-2.0
// Running a program with a report channel on one of its descriptors, and
// reading the line the launcher writes there as a caller would: checked
// against docs/report.schema.json and decoded by a JSON parser that is not
// the launcher's.
#pragma once

#include <string>
#include <vector>

#include "support/run_program.h"

namespace qls::testing {

// The descriptor the tests hand the launcher as its report channel.
inline constexpr int CHANNEL_FD = 5;

// Makes `from` available as `to` without close-on-exec, as a caller hands a
// descriptor on (dup2 alone leaves the flag when the two are the same).
// Returns false when it cannot.
bool hand_on(int from, int to);

struct ChannelRun {
  RunOutcome run;
  std::string channel;  // everything read from the channel until its end
};

// Runs `argv` (a path, no search) with the write end of a pipe as descriptor
// `fd`, and reads the pipe to its end once every holder has closed it.
// `options.in_child` runs once the pipe is in place.
ChannelRun run_with_channel(const std::vector<std::string>& argv, RunOptions options = {},
                            int fd = CHANNEL_FD);

// The launcher with "--report-fd 5" before `args`.
ChannelRun run_launcher_with_channel(const std::vector<std::string>& args, RunOptions options = {});

// A channel line as a caller decodes it.
struct ChannelLine {
  int status = -1;
  std::string step;
  int error_number = 0;  // 0 for null
  std::string message;   // as UTF-8
  friend bool operator==(const ChannelLine&, const ChannelLine&) = default;
};

// Decodes `text`, which must be exactly one line that the schema accepts,
// with the members in their order; fails the test otherwise (and returns a
// line whose status is -1).
ChannelLine decode_channel_line(const std::string& text);

// For the messages of the tests: decode_channel_line's fields.
std::ostream& operator<<(std::ostream& out, const ChannelLine& line);

}  // namespace qls::testing
