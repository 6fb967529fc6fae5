// SPDX-License-Identifier: Apache-2.0
// The built manual page: it renders without a warning, and what it says of
// the command line, the statuses and the probe is what the launcher does.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/output.h"
#include "main/exit_status.h"
#include "packaging_support.h"

namespace qls::testing {
namespace {

const std::string ROFF_PAGE = QLS_MAN_PAGE;
const std::string GZIPPED_PAGE = QLS_MAN_PAGE ".gz";

// The page as man(1) shows it, as plain text, wide enough that no line of
// interest is broken.
RunOutcome render(const std::string& page) {
  RunOptions options;
  // No hyphenation, so that no word is broken at the end of a line.
  options.environment = {"PATH=/usr/bin:/bin", "MANWIDTH=200", "MANROFFOPT=-rHY=0", "MANPAGER=cat",
                         "LC_ALL=C.UTF-8"};
  return run_program({QLS_MAN, "--warnings", "-l", page}, options);
}

std::string trimmed(const std::string& line) {
  const auto first = line.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

// The lines of one section of the rendered page, its heading excluded.
std::vector<std::string> section(const std::string& text, const std::string& heading) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    const bool is_heading = !line.empty() && line[0] != ' ';
    if (is_heading) {
      inside = line == heading;
    } else if (inside) {
      lines.push_back(line);
    }
  }
  return lines;
}

// Whitespace runs, line breaks included, made single spaces.
std::string flowing(const std::string& text) {
  std::string result;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n';
    if (space && (result.empty() || result.back() == ' ')) continue;
    result += space ? ' ' : c;
  }
  return result;
}

TEST(ManualPage, RendersWithoutWarnings) {
  const RunOutcome groff = run_program({QLS_GROFF, "-man", "-Tutf8", "-ww", "-z", ROFF_PAGE});
  EXPECT_EQ(groff.err, "");
  EXPECT_EQ(groff.exit_status, 0);

  const RunOutcome man = render(GZIPPED_PAGE);
  EXPECT_EQ(man.err, "");
  EXPECT_EQ(man.exit_status, 0);
  EXPECT_TRUE(man.out.starts_with("quorlix-linux-sandbox(1)")) << man.out.substr(0, 200);
}

TEST(ManualPage, SynopsisShowsBothFormsAsTheLauncherPrintsThem) {
  // A usage error ends with the launcher's usage text: "usage:" and one line per form.
  const RunOutcome usage = run_launcher({});
  const std::string::size_type start = usage.err.find("\nusage:\n");
  ASSERT_NE(start, std::string::npos) << usage.err;
  std::vector<std::string> forms;
  std::istringstream in(usage.err.substr(start + 8));
  for (std::string line; std::getline(in, line);) forms.push_back(trimmed(line));
  ASSERT_EQ(forms.size(), 2U) << usage.err;

  const std::vector<std::string> synopsis = section(render(GZIPPED_PAGE).out, "SYNOPSIS");
  std::vector<std::string> shown;
  for (const std::string& line : synopsis) {
    if (!trimmed(line).empty()) shown.push_back(trimmed(line));
  }
  EXPECT_EQ(shown, forms);
}

TEST(ManualPage, ListsEveryExitStatusOfTheLauncher) {
  const std::set<int> statuses = {STATUS_SUPPORTED, FAILED_PRINTING_STATUS, STATUS_CANNOT_CONFINE,
                                  STATUS_USAGE,     STATUS_CANNOT_RUN,      STATUS_NOT_FOUND};
  // Each status is a tag on a line of its own, indented like a paragraph.
  std::set<int> listed;
  for (const std::string& line : section(render(GZIPPED_PAGE).out, "EXIT STATUS")) {
    const std::string tag = trimmed(line);
    if (!tag.empty() && line.starts_with("       ") && line[7] != ' ' &&
        std::all_of(tag.begin(), tag.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      listed.insert(std::stoi(tag));
    }
  }
  EXPECT_EQ(listed, statuses);
}

TEST(ManualPage, ProbeExampleIsThisVersionsLine) {
  const std::string text = render(GZIPPED_PAGE).out;
  const std::vector<std::string> probe = section(text, "PROBE");
  const std::string expected = probe_line(7, true);
  EXPECT_TRUE(std::any_of(probe.begin(), probe.end(),
                          [&](const std::string& line) { return trimmed(line) == expected; }))
      << "no line " << expected << " in the PROBE section";
}

TEST(ManualPage, SaysWhatIsNotConfined) {
  const std::string text = flowing(render(GZIPPED_PAGE).out);
  const char* const topics[] = {
      "Unix-domain sockets, including abstract ones",
      "File metadata calls, such as chmod(2)",
      "terminal ioctls on an inherited terminal",
      "/dev/shm is not writable, so POSIX shared memory and named semaphores",
      "Python's multiprocessing",
      "From Landlock ABI 4 on, TCP bind and connect are denied",
      "System V shared memory, semaphores and message queues, and the user's keyrings",
      "An inherited unbound TCP socket can listen(2)",
      "IORING_SETUP_SQPOLL takes work without any system call",
      "another session's terminal included",
      "Start the command in a new session (setsid(2))",
      "Run the launcher as an unprivileged user",
  };
  for (const char* topic : topics) {
    SCOPED_TRACE(topic);
    EXPECT_NE(text.find(topic), std::string::npos);
  }
}

TEST(ManualPage, NamesEveryRefusedCallAndRequest) {
  const std::string text = flowing(render(GZIPPED_PAGE).out);
  const char* const names[] = {
      "io_uring_setup",
      "io_uring_enter",
      "io_uring_register",
      "mq_open",
      "mq_unlink",
      "mount_setattr",
      "init_module",
      "finit_module",
      "delete_module",
      "kexec_load",
      "kexec_file_load",
      "reboot",
      "bpf",
      "swapon",
      "swapoff",
      "settimeofday",
      "clock_settime",
      "sethostname",
      "setdomainname",
      "iopl",
      "ioperm",
      "acct",
      "syslog(2) actions 4 to 8",
      "TIOCSTI",
      "TIOCLINUX",
      "KDSKBENT",
      "KDSKBSENT",
      "KDSETKEYCODE",
      "FIFREEZE",
      "FITHAW",
      "FS_IOC_SETFSLABEL",
      "character and block device nodes cannot be made",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(text.find(name), std::string::npos);
  }
}

}  // namespace
}  // namespace qls::testing
