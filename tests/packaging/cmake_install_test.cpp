// SPDX-License-Identifier: Apache-2.0
// `cmake --install` of this build tree into a scratch prefix: what lands
// where, and that the installed launcher, manual page and callers work from
// there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "packaging_support.h"

namespace qls::testing {
namespace {

namespace fs = std::filesystem;

// Every regular file under `root`, by path relative to it, with its mode.
std::map<std::string, unsigned> files_under(const fs::path& root) {
  std::map<std::string, unsigned> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    // Directories are left out, so an empty one goes unnoticed. A symbolic link to a regular file
    // counts as a file, and stat below follows it to the target's mode.
    if (!entry.is_regular_file()) continue;
    struct stat status {};
    ::stat(entry.path().c_str(), &status);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky:
    // 0100755 is stored as 0755, while a setuid 0104755 would be stored as 04755 and fail the
    // comparison.
    files[fs::relative(entry.path(), root).string()] = status.st_mode & 07777U;
  }
  return files;
}

// The installed tree as `cmake --install` leaves it under a prefix; the
// manual page is there when the tree was configured with scdoc.
std::map<std::string, unsigned> installed_files() {
  std::map<std::string, unsigned> files = {
      {"bin/quorlix-linux-sandbox", 0755},
      {"share/doc/quorlix-linux-sandbox/callers.md", 0644},
      {"share/doc/quorlix-linux-sandbox/changelog.gz", 0644},
      {"share/doc/quorlix-linux-sandbox/copyright", 0644},
      {"share/doc/quorlix-linux-sandbox/probe.schema.json", 0644},
      {"share/doc/quorlix-linux-sandbox/report.schema.json", 0644},
      {"share/doc/quorlix-linux-sandbox/examples/caller.py", 0755},
      {"share/doc/quorlix-linux-sandbox/examples/caller.sh", 0755},
      {"share/lintian/overrides/quorlix-linux-sandbox", 0644},
      {"lib/python3/dist-packages/quorlix_linux_sandbox/__init__.py", 0644},
      {"lib/python3/dist-packages/quorlix_linux_sandbox/_containment.py", 0644},
      {"lib/python3/dist-packages/quorlix_linux_sandbox/_errors.py", 0644},
      {"lib/python3/dist-packages/quorlix_linux_sandbox/_pipes.py", 0644},
      {"lib/python3/dist-packages/quorlix_linux_sandbox/_probe.py", 0644},
      {"lib/python3/dist-packages/quorlix_linux_sandbox/_report.py", 0644},
      {"lib/python3/dist-packages/quorlix_linux_sandbox/_roots.py", 0644},
      {"lib/python3/dist-packages/quorlix_linux_sandbox/_run.py", 0644},
      {"lib/python3/dist-packages/quorlix_linux_sandbox/_supervisor.py", 0644},
      {"lib/python3/dist-packages/quorlix_linux_sandbox/py.typed", 0644},
  };
  if (QLS_HAS_MANUAL_PAGE) files["share/man/man1/quorlix-linux-sandbox.1.gz"] = 0644;
  return files;
}

// GoogleTest builds a new fixture for each test, so every test installs into a prefix of its own.
// When the assertion in SetUp fails, the test body is not run.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    const RunOutcome install =
        run_program({QLS_CMAKE, "--install", QLS_BINARY_DIR, "--prefix", prefix.path().string()});
    ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
  }

  [[nodiscard]] std::string installed(const std::string& relative) const {
    return prefix / relative;
  }

  ScratchDir prefix;
};

// Comparing whole maps makes a missing file, an extra file and a wrong mode all fail. A newly
// installed file therefore has to be added to installed_files too.
TEST_F(Install, PutsTheLauncherInBinAndTheManualPageInMan1) {
  EXPECT_EQ(files_under(prefix.path()), installed_files());
}

TEST_F(Install, InstalledLauncherAnswersTheProbe) {
  const RunOutcome run = run_program({installed("bin/quorlix-linux-sandbox"), "--probe"});
  // The ABI number is asked of the running kernel, so the test is not tied to one kernel version,
  // but support is expected to be true.
  EXPECT_EQ(run.out, probe_line(kernel_landlock_abi(), true) + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
}

TEST_F(Install, ManFindsThePageByNameUnderThePrefix) {
  if (!QLS_HAS_MANUAL_PAGE) GTEST_SKIP() << "configured without scdoc: no manual page";
  RunOptions options;
  options.environment = {"PATH=/usr/bin:/bin", "MANPAGER=cat", "LC_ALL=C.UTF-8"};
  // The page is asked for by name, and -M limits the search to the installed tree, so a page
  // already on the host cannot answer instead. Warnings go to standard error, which is why that
  // must be empty.
  const RunOutcome run = run_program(
      {QLS_MAN, "--warnings", "-M", installed("share/man"), "quorlix-linux-sandbox"}, options);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_NE(run.out.find("quorlix-linux-sandbox - run one command under a Landlock ruleset"),
            std::string::npos)
      << run.out.substr(0, 300);
}

// The relative targets of the Markdown links in `guide`, anchors dropped.
std::vector<std::string> relative_links(const std::string& guide) {
  std::vector<std::string> links;
  const std::string text = read_file(guide);
  // The captured target ends at the first "#" or ")": "](probe.schema.json#top)" gives
  // "probe.schema.json". A link to an anchor alone, "](#top)", does not match, since the target
  // needs at least one character.
  const std::regex link(R"(\]\(([^)#]+)[^)]*\))");
  for (auto match = std::sregex_iterator(text.begin(), text.end(), link);
       match != std::sregex_iterator(); ++match) {
    const std::string target = (*match)[1];
    if (target.find("://") == std::string::npos) links.push_back(target);
  }
  return links;
}

TEST_F(Install, TheGuidesLinksHoldInTheTreeAndWhereItIsInstalled) {
  const std::string tree = QLS_SOURCE_DIR "/docs/callers.md";
  const std::string installed_guide = installed("share/doc/quorlix-linux-sandbox/callers.md");
  const std::vector<std::string> links = relative_links(tree);
  // With no links the loops below would check nothing and pass, for example if the pattern stopped
  // matching.
  EXPECT_FALSE(links.empty());
  for (const std::string& guide : {tree, installed_guide}) {
    for (const std::string& link : links) {
      // Each link is resolved from the directory of the guide that holds it, so one relative path
      // must fit both the source tree and the installed layout.
      EXPECT_TRUE(fs::exists(fs::path(guide).parent_path() / link)) << guide << ": " << link;
    }
  }
}

TEST_F(Install, InstalledCallersWorkWithTheInstalledLauncher) {
  const std::string launcher = installed("bin/quorlix-linux-sandbox");
  // The closing slash is needed, as the script names are appended as plain text.
  const std::string examples = installed("share/doc/quorlix-linux-sandbox/examples/");
  // caller.py uses the installed client library: no copy is beside it.
  ASSERT_FALSE(fs::exists(installed("share/doc/quorlix-linux-sandbox/python")));
  const RunOutcome python = run_caller(Caller::Python, examples + "caller.py", launcher, {},
                                       installed("lib/python3/dist-packages"));
  EXPECT_EQ(python.out, expected_supported_output());
  EXPECT_EQ(python.err, "");
  EXPECT_EQ(python.exit_status, 0);

  const RunOutcome shell = run_caller(Caller::Shell, examples + "caller.sh", launcher);
  EXPECT_EQ(shell.out, expected_supported_output());
  EXPECT_EQ(shell.exit_status, 0);
}

}  // namespace
}  // namespace qls::testing
