// SPDX-License-Identifier: Apache-2.0
// Usage errors as the caller sees them: the exact report on standard error,
// nothing on standard output, status 121, and no command started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"

namespace qls::testing {
namespace {

constexpr char USAGE[] =
    "usage:\n"
    "  quorlix-linux-sandbox --mode read-only|workspace-write [--root <dir>]... -- <argv>...\n"
    "  quorlix-linux-sandbox --probe\n";

std::string report(const std::string& message) {
  return "quorlix-linux-sandbox: " + message + "\n" + USAGE;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string message;
};

void expect_usage_error(const Case& c) {
  SCOPED_TRACE(c.name);
  const RunOutcome run = run_launcher(c.args);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, report(c.message));
  EXPECT_EQ(run.exit_status, 121);
  EXPECT_EQ(run.signal, 0);
}

TEST(UsageErrors, ReportEachMalformedCommandLine) {
  const std::string not_a_mode_tail =
      " is not a confined mode: the modes are read-only and workspace-write (full never reaches "
      "the helper)";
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
  };
  for (const Case& c : cases) expect_usage_error(c);
}

// The roots are checked before anything else of the run, so a bad root
// stops it even on a kernel that could not confine; the command would print
// "started" if it ran.
TEST(UsageErrors, ReportARootThatIsNotADirectoryBeforeAnythingElse) {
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
  for (const Case& c : cases) expect_usage_error(c);
}

}  // namespace
}  // namespace qls::testing
