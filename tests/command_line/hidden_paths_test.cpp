// SPDX-License-Identifier: Apache-2.0
// The checks, before any confinement, of the read directories and of the
// hidden paths against the grants that would leave them readable, on a
// small tree of directories, files and links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "main/command_line.h"
#include "support/scratch_dir.h"

namespace qls {
namespace {

using testing::ScratchDir;

class HiddenPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_.make_dir("home/u/proj");
    top_.make_dir("home/u/.ssh");
    top_.write_file("file", "not a directory\n");
    ASSERT_EQ(::symlink(path("home/u").c_str(), path("link-to-u").c_str()), 0);
  }

  [[nodiscard]] std::string path(const std::string& name) const { return top_ / name; }

  ScratchDir top_{"qls-hidden"};
};

TEST_F(HiddenPathsTest, ResolvesReadDirectoriesAndReportsTheFirstThatIsNone) {
  const std::vector<ReadDir> given = {path("link-to-u"), path("home/u/proj/../.ssh//"), "/"};
  const auto resolved = resolve_read_dirs(given);
  ASSERT_TRUE(resolved.ok()) << resolved.error().message;
  EXPECT_EQ(resolved.value(), (std::vector<ReadDir>{path("home/u"), path("home/u/.ssh"), "/"}));
  // With nothing hidden they are kept as given, as roots are.
  const auto kept = resolve_read_dirs(given, false);
  ASSERT_TRUE(kept.ok()) << kept.error().message;
  EXPECT_EQ(kept.value(), given);

  struct Case {
    const char* name;
    std::string dir;
    int error_number;
  };
  const Case cases[] = {
      {"a file", path("file"), 0},
      {"a missing path", path("gone"), ENOENT},
      {"beneath a file", path("file/x"), ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ReadDir> dirs = {path("home"), c.dir, path("also-gone")};
    for (const bool resolve : {true, false}) {
      const auto failed = resolve_read_dirs(dirs, resolve);
      ASSERT_FALSE(failed.ok());
      EXPECT_EQ(failed.error().message, "--read " + c.dir + " is not a directory");
      EXPECT_EQ(failed.error().error_number, c.error_number);
    }
  }
}

TEST_F(HiddenPathsTest, RefusesAHiddenPathAnotherGrantWouldLeaveReadable) {
  const std::string u = path("home/u");
  const std::string ssh = u + "/.ssh";
  const std::string overlap = "; a write root grants everything beneath it";
  struct Case {
    const char* name;
    std::vector<HiddenPath> hidden;
    std::vector<WriteRoot> roots;
    std::vector<ReadDir> read_dirs;  // resolved; given as "given:" + the path
    std::string message;             // empty: accepted
  };
  const Case cases[] = {
      {"a sibling root", {ssh}, {u + "/proj"}, {}, ""},
      {"a read directory above it", {ssh}, {}, {u}, ""},
      {"a root that is the hidden path",
       {ssh},
       {ssh + "/"},
       {},
       "--hide " + ssh + " overlaps --root " + ssh + "/" + overlap},
      {"a root above it, through a link",
       {ssh, u + "/proj/.env"},
       {u + "/proj", path("link-to-u")},
       {},
       "--hide " + ssh + " overlaps --root " + path("link-to-u") + overlap},
      {"a root beneath it",
       {u},
       {u + "/proj"},
       {},
       "--hide " + u + " overlaps --root " + u + "/proj" + overlap},
      {"the root of the tree as a root",
       {ssh},
       {"/"},
       {},
       "--hide " + ssh + " overlaps --root /" + overlap},
      {"the root of the tree hidden",
       {"/"},
       {u + "/proj"},
       {},
       "--hide / overlaps --root " + u + "/proj" + overlap},
      {"a root whose name only begins like the hidden path", {u + "/pro"}, {u + "/proj"}, {}, ""},
      {"beneath /dev/pts",
       {"/dev/pts/0"},
       {},
       {},
       "--hide /dev/pts/0 lies beneath /dev/pts; a device path grants everything beneath it"},
      {"/dev/pts itself", {"/dev/pts"}, {}, {}, ""},
      {"a read directory inside it",
       {u},
       {},
       {"/usr", u + "/proj"},
       "--read given:" + u + "/proj lies in --hide " + u + "; nothing there can be read"},
      {"a read directory that is it",
       {ssh},
       {},
       {ssh},
       "--read given:" + ssh + " lies in --hide " + ssh + "; nothing there can be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ReadDir> given;
    for (const ReadDir& dir : c.read_dirs) given.push_back("given:" + dir);
    const auto checked = check_hidden_paths(c.hidden, c.roots, c.read_dirs, given);
    if (c.message.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().message;
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().message, c.message);
      EXPECT_EQ(checked.error().error_number, 0);
    }
  }
}

}  // namespace
}  // namespace qls
