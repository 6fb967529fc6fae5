// SPDX-License-Identifier: Apache-2.0
// The report channel's line and the standard-error report it stands beside,
// made from one failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "main/command_line.h"
#include "main/report_channel.h"

namespace qls {
namespace {

// Builds failures by hand, turns each into the channel's line and the standard-error report, and
// compares both texts byte for byte. The line is one JSON object with its keys in a fixed order
// and a newline at the end. Standard error gets the program's name and the message, followed by
// the usage text in the rows with status 121.
TEST(ReportChannelLine, FollowsTheTemplateForEachKindOfFailure) {
  struct Case {
    const char* name;
    // The third value is the errno, where 0 means none and is printed as null.
    LauncherFailure failure;
    std::string line;
    std::string stderr_report;
  };
  const Case cases[] = {
      {"a filter that cannot be built: no errno",
       {120, ReportStep::FilterBuild, 0, "cannot confine: seccomp: no filter for x32"},
       R"j({"status":120,"step":"filter_build","errno":null,"message":"cannot confine: seccomp: no filter for x32"})j"
       "\n",
       "quorlix-linux-sandbox: cannot confine: seccomp: no filter for x32\n"},
      {"a refused prctl",
       {120, ReportStep::FilterInstall, EINVAL,
        "cannot confine: seccomp: Error calling `prctl`: Invalid argument (os error 22)"},
       R"j({"status":120,"step":"filter_install","errno":22,"message":"cannot confine: seccomp: Error calling `prctl`: Invalid argument (os error 22)"})j"
       "\n",
       "quorlix-linux-sandbox: cannot confine: seccomp: Error calling `prctl`: Invalid argument "
       "(os error 22)\n"},
      {"a usage error: the usage text only on standard error",
       {121, ReportStep::Usage, 0, "--mode is required"},
       R"j({"status":121,"step":"usage","errno":null,"message":"--mode is required"})j"
       "\n",
       "quorlix-linux-sandbox: --mode is required\n" + std::string(USAGE_TEXT) + "\n"},
      {"a root: the usage text too",
       {121, ReportStep::Roots, ENOENT, "--root /a\nb is not a directory"},
       R"j({"status":121,"step":"roots","errno":2,"message":"--root /a\u000ab is not a directory"})j"
       "\n",
       "quorlix-linux-sandbox: --root /a\nb is not a directory\n" + std::string(USAGE_TEXT) + "\n"},
      {"a failed print",
       {1, ReportStep::Print, EPIPE, "failed printing to stderr: Broken pipe (os error 32)"},
       R"j({"status":1,"step":"print","errno":32,"message":"failed printing to stderr: Broken pipe (os error 32)"})j"
       "\n",
       "quorlix-linux-sandbox: failed printing to stderr: Broken pipe (os error 32)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report_channel_line(c.failure), c.line);
    EXPECT_EQ(stderr_report(c.failure), c.stderr_report);
  }
}

}  // namespace
}  // namespace qls
