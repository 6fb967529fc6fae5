// SPDX-License-Identifier: Apache-2.0
// The built manual page: it renders without a warning, and what it says of
// the command line, the statuses and the probe is what the launcher does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/output.h"
#include "main/exit_status.h"
#include "main/program_search.h"
#include "main/report_channel.h"
#include "packaging_support.h"
#include "syscall_filter/refusal_table.h"

namespace qls::testing {
namespace {

const std::string ROFF_PAGE = QLS_MAN_PAGE;
const std::string GZIPPED_PAGE = QLS_MAN_PAGE ".gz";

// The page as man(1) shows it, as plain text, by default wide enough that no
// line of interest is broken.
RunOutcome render(const std::string& page, int width = 200) {
  RunOptions options;
  // No hyphenation, so that no word is broken at the end of a line.
  options.environment = {"PATH=/usr/bin:/bin", "MANWIDTH=" + std::to_string(width),
                         "MANROFFOPT=-rHY=0", "MANPAGER=cat", "LC_ALL=C.UTF-8"};
  return run_program({QLS_MAN, "--warnings", "-l", page}, options);
}

// The width of a line in columns: one per UTF-8 code point.
std::size_t columns(const std::string& line) {
  return static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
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

TEST(ManualPage, RendersWithoutWarnings) {
  const RunOutcome groff = run_program({QLS_GROFF, "-man", "-Tutf8", "-ww", "-z", ROFF_PAGE});
  EXPECT_EQ(groff.err, "");
  EXPECT_EQ(groff.exit_status, 0);

  const RunOutcome man = render(GZIPPED_PAGE);
  EXPECT_EQ(man.err, "");
  EXPECT_EQ(man.exit_status, 0);
  EXPECT_TRUE(man.out.starts_with("quorlix-linux-sandbox(1)")) << man.out.substr(0, 200);
}

TEST(ManualPage, SynopsisShowsBothFormsAsTheLauncherPrintsThemAndTheOptionsItLeavesOut) {
  // A usage error ends with the launcher's usage text: "usage:" and one line per form.
  const RunOutcome usage = run_launcher({});
  const std::string::size_type start = usage.err.find("\nusage:\n");
  ASSERT_NE(start, std::string::npos) << usage.err;
  std::vector<std::string> forms;
  std::istringstream in(usage.err.substr(start + 8));
  for (std::string line; std::getline(in, line);) forms.push_back(trimmed(line));
  ASSERT_EQ(forms.size(), 2U) << usage.err;

  // A form may go on in a line indented deeper than its first.
  const std::vector<std::string> synopsis = section(render(GZIPPED_PAGE).out, "SYNOPSIS");
  std::vector<std::string> shown;
  for (const std::string& line : synopsis) {
    if (trimmed(line).empty()) continue;
    if (line.starts_with("        ") && !shown.empty()) {
      shown.back() += " " + trimmed(line);
    } else {
      shown.push_back(trimmed(line));
    }
  }
  // The synopsis also shows the options the usage text leaves out; without
  // them, each form is the usage text's, word for word.
  const std::string_view left_out[] = {" [--report-fd <n>]", " [--scope <scope>]...",
                                       " [--allow-socket <path>]...", " [--hide <path>]...",
                                       " [--read <dir>]..."};
  ASSERT_FALSE(shown.empty());
  for (const std::string_view option : left_out) {
    const std::string::size_type at = shown.front().find(option);
    ASSERT_NE(at, std::string::npos) << option << " is not in " << shown.front();
    shown.front().erase(at, option.size());
  }
  EXPECT_EQ(shown, forms);
}

TEST(ManualPage, FitsEightyColumnsWithoutBreakingASynopsisBracket) {
  const RunOutcome man = render(GZIPPED_PAGE, 80);
  ASSERT_EQ(man.exit_status, 0) << man.err;
  std::istringstream in(man.out);
  for (std::string line; std::getline(in, line);) {
    EXPECT_LE(columns(line), 80U) << line;
  }
  for (const std::string& line : section(man.out, "SYNOPSIS")) {
    EXPECT_EQ(std::count(line.begin(), line.end(), '['), std::count(line.begin(), line.end(), ']'))
        << line;
  }
}

TEST(ManualPage, FooterNamesTheSourceItsVersionAndTheSourceDate) {
  const std::string text = render(GZIPPED_PAGE).out;
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!trimmed(line).empty()) lines.push_back(line);
  }
  ASSERT_FALSE(lines.empty());
  const std::string& footer = lines.back();
  EXPECT_TRUE(footer.starts_with(std::string("quorlix-linux-sandbox ") + VERSION + " ")) << footer;
  EXPECT_TRUE(footer.ends_with(" quorlix-linux-sandbox(1)")) << footer;
  // The date is the source date (the last commit's, unless SOURCE_DATE_EPOCH
  // was given), so that the page of one commit is always the same.
  const std::string epoch = QLS_SOURCE_DATE_EPOCH;
  // cppcheck-suppress knownConditionTrueFalse ; a configure without a source date gives ""
  if (epoch.empty()) GTEST_SKIP() << "configured without a source date";
  const time_t seconds = std::strtoll(epoch.c_str(), nullptr, 10);
  struct tm day {};
  ASSERT_NE(::gmtime_r(&seconds, &day), nullptr);
  char date[16];
  ASSERT_GT(std::strftime(date, sizeof date, "%Y-%m-%d", &day), 0U);
  EXPECT_NE(footer.find(std::string(" ") + date + " "), std::string::npos) << footer;
}

TEST(ManualPage, EnvironmentNamesPathAndTheListSearchedWithoutIt) {
  const std::vector<std::string> environment = section(render(GZIPPED_PAGE).out, "ENVIRONMENT");
  EXPECT_TRUE(
      std::any_of(environment.begin(), environment.end(),
                  [](const std::string& line) { return trimmed(line) == DEFAULT_SEARCH_PATH; }))
      << "no line " << DEFAULT_SEARCH_PATH << " in the ENVIRONMENT section";
  std::string text;
  for (const std::string& line : environment) text += line + "\n";
  EXPECT_NE(flowing(text).find("PATH is searched for the command when its first word holds no"),
            std::string::npos)
      << text;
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

// Each step of the report channel is described under the name the launcher
// writes: "name (what it means)".
TEST(ManualPage, ReportChannelDescribesEveryStep) {
  std::string text;
  for (const std::string& line : section(render(GZIPPED_PAGE).out, "REPORT CHANNEL")) {
    text += line + "\n";
  }
  ASSERT_FALSE(text.empty()) << "no REPORT CHANNEL section";
  const std::string flowed = flowing(text);
  for (const std::string_view step : REPORT_STEP_NAMES) {
    EXPECT_NE(flowed.find(std::string(step) + " ("), std::string::npos) << step;
  }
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
      "Opening /dev/stdout, /dev/stderr or /dev/fd/N by path opens the file behind",
      "CPU affinity, scheduling class and scheduling priority of other processes",
      "of the user, and as root of every process",
      "a process's own too when it names itself by its pid",
      "renice(1) -p of any pid, the command's own included, is refused",
      "File locks (flock(2), POSIX and open file description locks)",
      "even on other users' world-writable files",
      "Performance events of one task",
      "read /proc/kmsg, which consumes the kernel messages",
      "clone with --no-hardlinks",
      "-c core.fsmonitor= -c core.hooksPath=/dev/null",
      "a symbolic link put there between runs redirects the next run's root",
      "start a unit outside every sandbox on request, as systemd-run --user does",
      "--scope path-sockets closes all of these pathname sockets (Landlock ABI 9, Linux 7.1)",
      "closed by --scope abstract-sockets (ABI 6, Linux 6.12)",
      "unless --scope signals is given (ABI 6)",
      // Abstract names are bound machine-wide, whatever the scope.
      "the command can bind and listen on any free abstract name",
      "even under --scope abstract-sockets, which limits connecting out, not binding",
      "TIOCSWINSZ on another terminal of the user makes the kernel send SIGWINCH",
      // What root can do beyond its own user's processes and objects.
      "scheduling priority of every other user's processes",
      "remove (IPC_RMID) or change the System V shared memory",
      "semaphores and message queues of every user",
      "become any user with setresuid(2), after which that user's keyrings",
      "by running a file of a binary format it does not know",
      // What no command can do, harmless or not.
      "make a user namespace (unshare(2) or clone(2) with CLONE_NEWUSER fail with EPERM)",
      "unshare -r, rootless podman, and tools built on bwrap(1)",
      "fsopen(2), fsconfig(2), fsmount(2)",
      "clone a mount tree (open_tree(2) with OPEN_TREE_CLONE)",
      "write /proc/self/oom_score_adj, or another thread's name",
      "read the clock's adjustment with adjtimex(2), which is refused whole",
      "an inherited UDP socket the caller already connected still sends to its peer",
      "one that the caller already connected still sends to its peer",
      "socketpair(2) of a family other than AF_UNIX fails with EPERM",
      "the whiteout 0:0 included",
      "fails with ENOSYS, as on a kernel without it",
      "the other namespaces (mount, UTS, IPC, network, PID, cgroup, time) can still be made",
  };
  for (const char* topic : topics) {
    SCOPED_TRACE(topic);
    EXPECT_NE(text.find(topic), std::string::npos);
  }
}

// What --hide and --read do, and what hiding cannot do, each where a caller
// looks for it.
TEST(ManualPage, SaysWhatHidingAndReadDirectoriesDoAndLeaveOpen) {
  const std::string text = render(GZIPPED_PAGE).out;
  struct Statement {
    const char* section;
    const char* words;
  };
  const Statement statements[] = {
      {"OPTIONS", "--hide <path> Nothing at or beneath path, a file or a folder, can be read"},
      {"OPTIONS", "It need not exist."},
      {"OPTIONS", "one that is, holds or lies beneath a write root"},
      {"OPTIONS", "a path that passes through a symbolic link"},
      {"OPTIONS", "--read <dir> Reading, listing and executing are granted beneath the --read"},
      {"OPTIONS", "or the start fails as any other exec failure does (status 126)"},
      {"WHAT IS CONFINED", "grants reading, listing and executing beneath every entry in it but"},
      {"WHAT IS CONFINED", "the hidden name stays unreadable if it appears later"},
      {"WHAT IS CONFINED", "A device path at or beneath a hidden path loses its rule."},
      {"WHAT IS CONFINED", "ends the run with status 120 before anything is confined"},
      {"WHAT IS NOT CONFINED", "The names of the entries beneath a hidden folder can still be"},
      {"WHAT IS NOT CONFINED", "An entry added to a folder on the way after the run started"},
      {"WHAT IS NOT CONFINED", "unable to read its own /proc/self"},
      {"WHAT IS NOT CONFINED", "that is bind-mounted elsewhere, is readable there"},
      {"WHAT IS NOT CONFINED", "one mounted there later gets none"},
      {"REPORT CHANNEL", "hide (a hidden path refused, status 121, or a folder on the way"},
      {"EXIT STATUS", "or a hidden path that cannot be kept hidden"},
  };
  for (const Statement& statement : statements) {
    SCOPED_TRACE(std::string(statement.section) + ": " + statement.words);
    std::string body;
    for (const std::string& line : section(text, statement.section)) body += line + "\n";
    ASSERT_FALSE(body.empty()) << "no such section";
    EXPECT_NE(flowing(body).find(statement.words), std::string::npos);
  }
}

// The names come from the filter's own table, so a row added there and not
// to the page fails here (the page's list is also checked, word for word,
// against the table's writer in tests/generated).
TEST(ManualPage, NamesEveryRefusedCallAndRequest) {
  const std::string text = flowing(render(GZIPPED_PAGE).out);
  for (const Refusal& row : x86_64_refusals()) {
    SCOPED_TRACE(row.name);
    EXPECT_NE(text.find(std::string(row.name)), std::string::npos);
  }
  std::size_t requests = 0;
  for (const IoctlFamily& family : ioctl_families()) {
    for (const Classified& group : family.classes) {
      if (group.treatment != Treatment::Refused) continue;
      for (const Named& request : group.members) {
        SCOPED_TRACE(request.name);
        EXPECT_NE(text.find(std::string(request.name)), std::string::npos);
        ++requests;
      }
    }
  }
  EXPECT_GT(requests, 100U);
  EXPECT_NE(text.find("character and block device nodes cannot be made"), std::string::npos);
  // Where the table ends, as the filter has it.
  EXPECT_NE(
      text.find("knows (" + std::to_string(X86_64_UNKNOWN_FROM) + " on x86-64 and on aarch64)"),
      std::string::npos);
  EXPECT_EQ(X86_64_UNKNOWN_FROM, AARCH64_UNKNOWN_FROM) << "the page names one number for both";
}

}  // namespace
}  // namespace qls::testing
