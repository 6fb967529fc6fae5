// SPDX-License-Identifier: Apache-2.0
// Usage errors as the caller sees them: the exact report on standard error,
// nothing on standard output, status 121, no command started, and the same
// message on the report channel when the command line names one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/report_channel.h"
#include "support/run_program.h"

namespace qls::testing {
namespace {

// Starts the real launcher with faulty arguments and compares what the finished process leaves
// behind with exact texts. expect_usage_error runs a row twice, without and with a report channel,
// while the tests of --report-fd build their own argument lists because the option's position or
// value is what they vary. The channel sits on descriptor 5, and a hook run in the child adds 6
// and 7 where a row needs them. Faults in the arguments themselves are reported under the step
// "usage"; roots and sockets that fail a look at the file system carry their own step and, where
// there is one, an errno.
constexpr char USAGE[] =
    "usage:\n"
    "  quorlix-linux-sandbox --mode read-only|workspace-write [--root <dir>]... -- <argv>...\n"
    "  quorlix-linux-sandbox --probe\n";

// USAGE ends its own last line, so no newline follows it here. The result is compared whole, which
// means that any extra output on standard error fails the row.
std::string report(const std::string& message) {
  return "quorlix-linux-sandbox: " + message + "\n" + USAGE;
}

// The arguments leave out the program's own path. Tests that need the full list put it in front
// themselves.
struct Case {
  const char* name;
  std::vector<std::string> args;
  // Kept without prefix and usage text, as it is compared in two forms: wrapped by report() for
  // standard error, and bare for the channel.
  std::string message;
};

// The error as a caller without the report channel sees it, and then with
// the channel named first: the same standard error, status and silence on
// standard output, and the message on the channel.
void expect_usage_error(const Case& c, const char* step = "usage", int error_number = 0) {
  SCOPED_TRACE(c.name);
  const RunOutcome run = run_launcher(c.args);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, report(c.message));
  EXPECT_EQ(run.exit_status, 121);
  // The launcher has to end by exiting; death by a signal is not a usage error.
  EXPECT_EQ(run.signal, 0);

  const ChannelRun reported = run_launcher_with_channel(c.args);
  EXPECT_EQ(reported.run.out, "");
  // Compared with the first run and not with the expected text again: naming a channel must leave
  // standard error unchanged.
  EXPECT_EQ(reported.run.err, run.err);
  EXPECT_EQ(reported.run.exit_status, 121);
  // One comparison covers status, step, errno and message. The defaults, "usage" and 0, suit
  // faults found in the arguments alone; tests that reach the file system pass their own.
  EXPECT_EQ(decode_channel_line(reported.channel),
            (ChannelLine{121, step, error_number, c.message}));
}

TEST(UsageErrors, ReportEachMalformedCommandLine) {
  // Begins with a space because the quoted mode is put directly in front of it.
  const std::string not_a_mode_tail =
      " is not a confined mode: the modes are read-only and workspace-write (full never reaches "
      "the helper)";
  // Each row must keep its message when the channel is named ahead of it: the empty list still
  // lacks a command, and --probe still does not stand alone. The empty root leaves two spaces in
  // its message because paths are shown without quotes. In the scope row the newline of "all\n" is
  // expected as a backslash and an n.
  const Case cases[] = {
      {"no arguments", {}, "a command to run is required after --"},
      {"mode alone", {"--mode", "read-only"}, "a command to run is required after --"},
      {"no mode", {"--", "true"}, "--mode is required"},
      {"mode without a value", {"--mode"}, "--mode needs a value"},
      {"mode value not UTF-8", {"--mode", "\xFF", "--", "true"}, "--mode needs a value"},
      {"full mode", {"--mode", "full", "--", "true"}, "--mode \"full\"" + not_a_mode_tail},
      {"mode value with a tab",
       {"--mode", "read\tonly", "--", "true"},
       R"(--mode "read\tonly")" + not_a_mode_tail},
      {"root without a directory",
       {"--mode", "workspace-write", "--root"},
       "--root needs a directory"},
      {"relative root",
       {"--mode", "workspace-write", "--root", "relative/dir", "--", "true"},
       "--root relative/dir is not absolute; the caller resolves roots"},
      {"empty root",
       {"--mode", "workspace-write", "--root", "", "--", "true"},
       "--root  is not absolute; the caller resolves roots"},
      {"nothing after --", {"--mode", "read-only", "--"}, "nothing to run after --"},
      {"option joined to its value",
       {"--mode=read-only", "--", "true"},
       "unknown argument \"--mode=read-only\"; the command comes after --"},
      {"argument not UTF-8",
       {"\xC3(", "--", "true"},
       "unknown argument \"\xEF\xBF\xBD(\"; the command comes after --"},
      {"help request", {"--help"}, "unknown argument \"--help\"; the command comes after --"},
      {"probe with a run request",
       {"--probe", "--mode", "read-only", "--", "true"},
       "--probe stands alone"},
      {"read-only with a root after the last mode",
       {"--mode", "workspace-write", "--root", "/tmp", "--mode", "read-only", "--", "true"},
       "--root is for workspace-write; read-only writes nowhere but the devices"},
      {"scope without a value", {"--mode", "read-only", "--scope"}, "--scope needs a value"},
      {"scope value not UTF-8", {"--scope", "\xFF", "--", "true"}, "--scope needs a value"},
      {"unknown scope, shown quoted",
       {"--mode", "read-only", "--scope", "all\n", "--", "true"},
       "--scope \"all\\n\" is not a scope: the scopes are signals, abstract-sockets and "
       "path-sockets"},
      {"socket without a path",
       {"--mode", "read-only", "--scope", "path-sockets", "--allow-socket"},
       "--allow-socket needs a socket"},
      {"relative socket, shown plain",
       {"--mode", "read-only", "--scope", "path-sockets", "--allow-socket", "run/\xFF.sock", "--",
        "true"},
       "--allow-socket run/\xEF\xBF\xBD.sock is not absolute; the caller resolves sockets"},
      {"socket without --scope path-sockets",
       {"--mode", "read-only", "--scope", "signals", "--allow-socket", "/run/s", "--", "true"},
       "--allow-socket is for --scope path-sockets; without it every unix socket is reachable"},
      {"probe with a scope", {"--probe", "--scope", "signals"}, "--probe stands alone"},
  };
  for (const Case& c : cases) expect_usage_error(c);
}

// A descriptor for the channel that stays open for writing in the child, as
// descriptor 6, and one open only for reading, as 7.
void open_six_for_writing_and_seven_for_reading() {
  // The second open is tried only if the first descriptor was handed on. On failure _exit ends the
  // child without running exit handlers or flushing buffers copied from the parent, and 254
  // differs from the expected 121, so a broken setup shows as a wrong status.
  if (!hand_on(::open("/dev/null", O_WRONLY | O_CLOEXEC), 6) ||
      !hand_on(::open("/dev/null", O_RDONLY | O_CLOEXEC), 7)) {
    ::_exit(254);
  }
}

// The option's own errors, and faults that stand before it: wherever the
// command line goes wrong, the channel that it names well gets the report.
TEST(UsageErrors, ReportOnTheChannelWhereverTheFaultStands) {
  const std::string a_standard_stream =
      " is a standard stream, which the command keeps; the report needs a descriptor of its own";
  // In the rows with a second --report-fd, the parser refuses the second value while the earlier 5
  // stays the channel: `--report-fd 5 --report-fd 1` complains about 1, and the complaint arrives
  // on 5.
  const Case cases[] = {
      {"unknown argument before the option",
       {"--bogus", "--report-fd", "5", "--mode", "read-only", "--", "true"},
       "unknown argument \"--bogus\"; the command comes after --"},
      {"argument not UTF-8 before the option",
       {"\xFF", "--report-fd", "5"},
       "unknown argument \"\xEF\xBF\xBD\"; the command comes after --"},
      {"bad mode before the option",
       {"--mode", "full", "--report-fd", "5", "--", "true"},
       "--mode \"full\" is not a confined mode: the modes are read-only and workspace-write (full "
       "never reaches the helper)"},
      {"relative root before the option",
       {"--root", "r", "--report-fd", "5"},
       "--root r is not absolute; the caller resolves roots"},
      {"a fault found only after the scan",
       {"--mode", "read-only", "--root", "/tmp", "--report-fd", "5", "--", "true"},
       "--root is for workspace-write; read-only writes nowhere but the devices"},
      {"probe with the option", {"--probe", "--report-fd", "5"}, "--probe stands alone"},
      {"a second one without a value",
       {"--report-fd", "5", "--report-fd"},
       "--report-fd needs a descriptor"},
      {"a second one not a number",
       {"--report-fd", "5", "--report-fd", "five"},
       "--report-fd \"five\" is not a descriptor number"},
      {"a second one on standard output",
       {"--report-fd", "5", "--report-fd", "1"},
       "--report-fd 1" + a_standard_stream},
      {"a second one that is not open",
       {"--report-fd", "5", "--report-fd", "9", "--mode", "read-only", "--", "true"},
       "--report-fd 9 is not open for writing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes a full argument list, so the lambda puts the launcher's path first.
    // run_launcher_with_channel would not do here, since it names the channel ahead of the row's
    // arguments and so hides whether a fault before the option matters.
    const ChannelRun run = run_with_channel([&] {
      std::vector<std::string> argv{launcher_path()};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      return argv;
    }());
    EXPECT_EQ(run.run.out, "");
    EXPECT_EQ(run.run.err, report(c.message));
    EXPECT_EQ(run.run.exit_status, 121);
    EXPECT_EQ(decode_channel_line(run.channel), (ChannelLine{121, "usage", 0, c.message}));
  }

  // The last channel given is the one that reports.
  RunOptions options;
  // Needed for the check to mean anything: with 6 closed, 5 would be the only usable channel and
  // would get the report whichever of the two counted.
  options.in_child = open_six_for_writing_and_seven_for_reading;
  // Both descriptors can be written to, but 6 leads to /dev/null. Had the first one been chosen,
  // nothing would arrive on the channel read here and the step could not be "usage".
  const ChannelRun last = run_with_channel(
      {launcher_path(), "--report-fd", "6", "--report-fd", "5", "--mode", "bogus"}, options);
  EXPECT_EQ(last.run.exit_status, 121);
  EXPECT_EQ(decode_channel_line(last.channel).step, "usage");
}

// Values the channel cannot be: standard error alone carries the report.
TEST(UsageErrors, RefuseADescriptorThatCannotBeTheChannel) {
  const std::string a_standard_stream =
      " is a standard stream, which the command keeps; the report needs a descriptor of its own";
  // The values are picked so that a lenient reading would succeed: 4294967302 is 2^32 + 6 and
  // would become 6 if cut to 32 bits, and "+6" is 6 with a sign. As 6 is open for writing, either
  // slip would let the value through and change the message.
  const Case cases[] = {
      {"no value", {"--mode", "read-only", "--report-fd"}, "--report-fd needs a descriptor"},
      {"the next argument whatever it is",
       {"--report-fd", "--", "true"},
       "--report-fd \"--\" is not a descriptor number"},
      {"a sign", {"--report-fd", "+6"}, "--report-fd \"+6\" is not a descriptor number"},
      {"beyond an int",
       {"--report-fd", "4294967302"},
       "--report-fd \"4294967302\" is not a descriptor number"},
      {"standard input", {"--report-fd", "0"}, "--report-fd 0" + a_standard_stream},
      {"standard error", {"--report-fd", "2"}, "--report-fd 2" + a_standard_stream},
      {"open only for reading",
       {"--report-fd", "7", "--mode", "read-only", "--", "true"},
       "--report-fd 7 is not open for writing"},
      {"not open at all", {"--report-fd", "8"}, "--report-fd 8 is not open for writing"},
  };
  // The same setup serves all rows: 7 is open but not for writing, and 8 is left alone, so the
  // last two rows reach one message by different ways.
  RunOptions options;
  options.in_child = open_six_for_writing_and_seven_for_reading;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunOutcome run = run_launcher(c.args, options);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, report(c.message));
    EXPECT_EQ(run.exit_status, 121);
  }
}

// The roots are checked before anything else of the run, so a bad root
// stops it even on a kernel that could not confine; the command would print
// "started" if it ran.
TEST(UsageErrors, ReportARootThatIsNotADirectoryBeforeAnythingElse) {
  // The empty standard output that expect_usage_error demands is the proof that echo did not run.
  const Case cases[] = {
      {"missing root",
       {"--mode", "workspace-write", "--root", "/nonexistent", "--", "/bin/echo", "started"},
       "--root /nonexistent is not a directory"},
      {"device as root",
       {"--mode", "workspace-write", "--root", "/dev/null", "--", "/bin/echo", "started"},
       "--root /dev/null is not a directory"},
      {"first bad root after a good one, shown plain",
       {"--mode", "workspace-write", "--root", "/", "--root", "/nonexistent\xFF", "--root",
        "/dev/null", "--", "/bin/echo", "started"},
       "--root /nonexistent\xEF\xBF\xBD is not a directory"},
  };
  // Index 3 is the path of the first root, as each row begins with --mode, a mode and --root. A
  // device exists, so there is no errno to report, while a missing path gives ENOENT. The third
  // row has "/" at that place and rightly expects ENOENT for its second root; a new row with
  // /dev/null as a later root and the first bad one would need more than this test.
  for (const Case& c : cases) expect_usage_error(c, "roots", c.args[3] == "/dev/null" ? 0 : ENOENT);
}

// Like the roots, and after them, each allowed socket is looked at before
// anything else of the run.
TEST(UsageErrors, ReportAnAllowedSocketThatIsNeitherASocketNorADirectory) {
  // Adds the step and the errno to each row, because the last row fails on a root and not on a
  // socket.
  struct SocketCase {
    Case usage;
    const char* step;
    int error_number;  // of the stat
  };
  // Appended to each row, so the rows hold only options. The command would print "started" if it
  // ran.
  const std::vector<std::string> run_tail = {"--", "/bin/echo", "started"};
  // In the second row "/" passes as a directory, so the error must name the later /dev/null. In
  // the third the bad socket comes first on the command line, yet the root is reported, because
  // roots are checked before sockets regardless of their position.
  const SocketCase cases[] = {
      {{"missing socket",
        {"--mode", "read-only", "--scope", "path-sockets", "--allow-socket", "/nonexistent.sock"},
        "--allow-socket /nonexistent.sock is not a socket or a directory"},
       "sockets",
       ENOENT},
      {{"device as a socket",
        {"--mode", "read-only", "--scope", "path-sockets", "--allow-socket", "/", "--allow-socket",
         "/dev/null"},
        "--allow-socket /dev/null is not a socket or a directory"},
       "sockets",
       0},
      {{"a bad root before a bad socket",
        {"--mode", "workspace-write", "--scope", "path-sockets", "--allow-socket", "/dev/null",
         "--root", "/nonexistent"},
        "--root /nonexistent is not a directory"},
       "roots",
       ENOENT},
  };
  // Taken by value since the table is const and the tail has to be added to the row's arguments.
  for (SocketCase c : cases) {
    c.usage.args.insert(c.usage.args.end(), run_tail.begin(), run_tail.end());
    expect_usage_error(c.usage, c.step, c.error_number);
  }
}

// The read directories come after the roots and sockets, the hidden paths
// after them, and all before Landlock is asked for anything: a run refused
// here never starts the command.
TEST(UsageErrors, ReportAReadDirectoryOrAHiddenPathThatCannotBeKeptApart) {
  struct HideCase {
    Case usage;
    const char* step;
    int error_number;
  };
  const std::vector<std::string> run_tail = {"--", "/bin/echo", "started"};
  const HideCase cases[] = {
      {{"relative hidden path",
        {"--mode", "read-only", "--hide", "etc/shadow"},
        "--hide etc/shadow is not absolute; the caller resolves hidden paths"},
       "usage",
       0},
      {{"hidden path with ..",
        {"--mode", "read-only", "--hide", "/etc/../root"},
        "--hide /etc/../root has a . or .. component; the caller resolves hidden paths"},
       "usage",
       0},
      {{"missing read directory",
        {"--mode", "read-only", "--read", "/nonexistent"},
        "--read /nonexistent is not a directory"},
       "roots",
       ENOENT},
      {{"a root before a read directory",
        {"--mode", "workspace-write", "--read", "/dev/null", "--root", "/nonexistent"},
        "--root /nonexistent is not a directory"},
       "roots",
       ENOENT},
      {{"hidden path beneath a root",
        {"--mode", "workspace-write", "--root", "/tmp", "--hide", "/tmp/x"},
        "--hide /tmp/x overlaps --root /tmp; a write root grants everything beneath it"},
       "hide",
       0},
      {{"hidden path beneath /dev/pts",
        {"--mode", "read-only", "--hide", "/dev/pts/0"},
        "--hide /dev/pts/0 lies beneath /dev/pts; a device path grants everything beneath it"},
       "hide",
       0},
      {{"read directory in a hidden path",
        {"--mode", "read-only", "--read", "/usr/lib/../lib", "--hide", "/usr"},
        "--read /usr/lib/../lib lies in --hide /usr; nothing there can be read"},
       "hide",
       0},
      {{"hidden path through a symbolic link",
        {"--mode", "read-only", "--hide", "/proc/self/environ"},
        "--hide passes through the symbolic link /proc/self; the caller resolves hidden paths"},
       "hide",
       0},
  };
  for (HideCase c : cases) {
    c.usage.args.insert(c.usage.args.end(), run_tail.begin(), run_tail.end());
    expect_usage_error(c.usage, c.step, c.error_number);
  }
}

}  // namespace
}  // namespace qls::testing
