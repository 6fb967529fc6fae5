// SPDX-License-Identifier: Apache-2.0
#include "support/report_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <stdexcept>
#include <utility>

namespace qls::testing {
namespace {

// Reads the whole line with Debian's own python3 and its jsonschema: one
// line feed, at the end; valid UTF-8 and JSON; the members in order; valid
// against the schema. Prints the four fields, one per line, the message last.
constexpr char DECODER[] = R"(
import json, sys, jsonschema
raw = sys.stdin.buffer.read()
if not raw.endswith(b"\n") or raw.count(b"\n") != 1:
    sys.exit("not exactly one line: %r" % raw)
line = json.loads(raw.decode("utf-8"))
if list(line) != ["status", "step", "errno", "message"]:
    sys.exit("members out of order: %r" % list(line))
with open(sys.argv[1]) as schema:
    jsonschema.validate(line, json.load(schema), cls=jsonschema.Draft202012Validator)
errno = line["errno"] if line["errno"] is not None else 0
sys.stdout.buffer.write(("%d\n%s\n%d\n" % (line["status"], line["step"], errno)).encode())
sys.stdout.buffer.write(line["message"].encode("utf-8"))
)";

// A read error other than EINTR ends the text just as end of file does, and what came before it is
// returned.
std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

// dup2 leaves close-on-exec off on the new descriptor, but does nothing when both numbers are
// equal. In that case the flag is cleared by hand, or the descriptor would vanish at the exec.
bool hand_on(int from, int to) {
  if (from != to) return ::dup2(from, to) == to;
  const int flags = ::fcntl(to, F_GETFD);
  return flags >= 0 && ::fcntl(to, F_SETFD, flags & ~FD_CLOEXEC) == 0;
}

// Runs a program with the write end of a pipe at fd and returns its outcome along with what it
// wrote there. Reading starts only after run_program has returned, so the text has to fit in the
// pipe's buffer.
ChannelRun run_with_channel(const std::vector<std::string>& argv, RunOptions options, int fd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make the channel's pipe");
  const int read_end = ends[0];
  const int write_end = ends[1];
  std::function<void()> first = std::move(options.in_child);
  // The channel is put in place before the caller's own hook runs, so the hook already finds it at
  // fd.
  options.in_child = [first, write_end, fd] {
    if (!hand_on(write_end, fd)) ::_exit(254);
    if (first) first();
  };
  ChannelRun result;
  try {
    result.run = run_program(argv, options);
  } catch (...) {
    ::close(read_end);
    ::close(write_end);
    throw;
  }
  ::close(write_end);
  // The parent's write end has to be closed by now; while it stayed open, this read would never
  // reach the end.
  result.channel = read_to_end(read_end);
  ::close(read_end);
  return result;
}

ChannelRun run_launcher_with_channel(const std::vector<std::string>& args, RunOptions options) {
  std::vector<std::string> argv{launcher_path(), "--report-fd", std::to_string(CHANNEL_FD)};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_with_channel(argv, std::move(options));
}

// A refused line fails the test without stopping it, and the caller gets a default ChannelLine.
ChannelLine decode_channel_line(const std::string& text) {
  RunOptions options;
  options.input = text;
  const RunOutcome decoded =
      run_program({"/usr/bin/python3", "-c", DECODER, QLS_REPORT_SCHEMA}, options);
  ChannelLine line;
  EXPECT_EQ(decoded.exit_status, 0)
      << "the channel line " << ::testing::PrintToString(text) << " was refused: " << decoded.err;
  if (decoded.exit_status != 0) return line;
  std::size_t at = 0;
  // Takes the text up to the next line feed and moves past it. For an output of 1, open, 2 and a
  // message on four lines, at goes from 0 to 2, 7 and 9.
  auto next_field = [&decoded, &at] {
    const std::size_t end = decoded.out.find('\n', at);
    std::string field = decoded.out.substr(at, end - at);
    at = end + 1;
    return field;
  };
  line.status = std::stoi(next_field());
  line.step = next_field();
  line.error_number = std::stoi(next_field());
  // The message is taken whole, as it may hold line feeds of its own once decoded.
  line.message = decoded.out.substr(at);
  return line;
}

std::ostream& operator<<(std::ostream& out, const ChannelLine& line) {
  return out << "{status " << line.status << ", step " << line.step << ", errno "
             << line.error_number << ", message " << ::testing::PrintToString(line.message) << "}";
}

}  // namespace qls::testing
