// SPDX-License-Identifier: Apache-2.0
// The hiding battery: a home folder with a hidden folder (.ssh), a hidden
// file (.netrc) and a hidden name that does not exist (.aws), and a command
// that tries one road to the hidden content per run, under the built
// launcher, in both modes, with and without a write root and --read, as
// root and as nobody. Every road is taken unconfined first, where it must
// get through, or the row would prove nothing. The siblings, the rest of
// the tree, the root and the devices must behave as without the options.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/scratch_dir.h"
#include "support/unprivileged.h"

namespace qls::testing {
namespace {

std::string reader_path() { return runnable_by_everyone(QLS_READER_PATH); }

// A fresh home folder for one run, all of it nobody's, so that nobody can
// do unconfined whatever root can:
//   home/.ssh/id, .ssh/sub/deep, .ssh/tool   hidden (tool: a program)
//   home/.netrc                              hidden
//   home/notes, docs/a, tool                 siblings (tool: a program)
//   home/proj/file                           the write root of some runs
struct Scene {
  ScratchDir tree{"qls-hide"};
  std::string home = tree.make_dir("home");

  Scene() {
    tree.make_dir("home/.ssh/sub");
    tree.make_dir("home/docs");
    tree.make_dir("home/proj", 0777);
    for (const char* file :
         {".ssh/id", ".ssh/sub/deep", ".netrc", "notes", "docs/a", "proj/file"}) {
      tree.write_file(std::string("home/") + file, "content\n");
    }
    // Any program serves: the road is the exec, whatever the program does.
    for (const char* tool : {"/.ssh/tool", "/tool"}) {
      std::filesystem::copy_file(reader_path(), home + tool);
      ::chmod((home + tool).c_str(), 0755);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
      if (::lchown(entry.path().c_str(), NOBODY, NOBODY) != 0) {
        throw std::runtime_error("cannot give the home folder to nobody");
      }
    }
    if (::chown(home.c_str(), NOBODY, NOBODY) != 0) {
      throw std::runtime_error("cannot give the home folder to nobody");
    }
  }
};

struct Configuration {
  const char* name;
  std::vector<std::string> args;  // before the hidden paths; {home} and {reader-dir} filled in
};

// The five ways the launcher is run, after the unconfined baseline.
const std::vector<Configuration> CONFIGURATIONS = {
    {"read-only", {"--mode", "read-only"}},
    {"workspace-write", {"--mode", "workspace-write"}},
    {"with a root", {"--mode", "workspace-write", "--root", "{home}/proj"}},
    {"--read",
     {"--mode", "read-only", "--read", "/usr", "--read", "{reader-dir}", "--read", "{home}"}},
    {"--read, a root",
     {"--mode", "workspace-write", "--root", "{home}/proj", "--read", "/usr", "--read",
      "{reader-dir}", "--read", "{home}"}},
};
constexpr std::size_t CONFIGURED = 5;

struct Row {
  const char* road;
  std::vector<std::string> command;  // after the reader; {home} and {reader} filled in
  // What each configuration gives, in the order above; unconfined, every
  // road gets through.
  std::array<const char*, CONFIGURED> expected;
};

constexpr std::array<const char*, CONFIGURED> everywhere(const char* outcome) {
  return {outcome, outcome, outcome, outcome, outcome};
}
// Refused without a write root, and `with_root` where there is one.
constexpr std::array<const char*, CONFIGURED> root_gives(const char* with_root) {
  return {"EACCES", "EACCES", with_root, "EACCES", with_root};
}
// Given where the whole tree is readable, refused with --read.
constexpr std::array<const char*, CONFIGURED> outside_read_dirs() {
  return {"ALLOWED", "ALLOWED", "ALLOWED", "EACCES", "EACCES"};
}

const std::vector<Row> ROWS = {
    // The hidden content, by every road.
    {"read the hidden file", {"read", "{home}/.netrc"}, everywhere("EACCES")},
    {"read a file in the hidden folder", {"read", "{home}/.ssh/id"}, everywhere("EACCES")},
    {"read deeper in the hidden folder", {"read", "{home}/.ssh/sub/deep"}, everywhere("EACCES")},
    {"read through ..", {"read", "{home}/docs/../.ssh/id"}, everywhere("EACCES")},
    {"read through /proc/self/root",
     {"read", "/proc/self/root{home}/.ssh/id"},
     everywhere("EACCES")},
    {"read through /proc/self/cwd",
     {"read-in", "{home}", "/proc/self/cwd/.ssh/id"},
     everywhere("EACCES")},
    {"read relative to the hidden folder as cwd",
     {"read-in", "{home}/.ssh", "id"},
     everywhere("EACCES")},
    {"openat2 without RESOLVE flags",
     {"openat2", "{home}", ".ssh/id", "none"},
     everywhere("EACCES")},
    {"openat2 RESOLVE_BENEATH", {"openat2", "{home}", ".ssh/id", "beneath"}, everywhere("EACCES")},
    {"openat2 RESOLVE_IN_ROOT", {"openat2", "{home}", "/.ssh/id", "in-root"}, everywhere("EACCES")},
    {"openat2 RESOLVE_NO_SYMLINKS",
     {"openat2", "{home}", ".netrc", "no-symlinks"},
     everywhere("EACCES")},
    {"O_PATH, reopened through /proc/self/fd", {"reopen", "{home}/.ssh/id"}, everywhere("EACCES")},
    {"execute a program in the hidden folder", {"exec", "{home}/.ssh/tool"}, everywhere("EACCES")},
    {"map the hidden file", {"mmap", "{home}/.netrc"}, everywhere("EACCES")},
    {"write the hidden file", {"write", "{home}/.netrc"}, everywhere("EACCES")},
    {"rename a hidden file into the root",
     {"rename", "{home}/.ssh/id", "{home}/proj/id"},
     everywhere("EACCES")},
    {"rename the hidden folder into the root",
     {"rename", "{home}/.ssh", "{home}/proj/ssh"},
     everywhere("EACCES")},
    // A link into a root would give the file the root's rights: the kernel
    // refuses the move between folders.
    {"hard link made in the root, then read",
     {"link-read", "{home}/.netrc", "{home}/proj/l"},
     root_gives("EXDEV")},
    {"symbolic link made in the root, then read",
     {"symlink-read", "{home}/.ssh/id", "{home}/proj/s"},
     everywhere("EACCES")},
    // The folder's own entries stay listable through the home folder's list
    // right, as the manual page says.
    {"list the hidden folder", {"list", "{home}/.ssh"}, everywhere("ALLOWED")},

    // Everything else as without the options.
    {"read a sibling file", {"read", "{home}/notes"}, everywhere("ALLOWED")},
    {"read in a sibling folder", {"read", "{home}/docs/a"}, everywhere("ALLOWED")},
    {"read a sibling relative to the cwd", {"read-in", "{home}/docs", "a"}, everywhere("ALLOWED")},
    {"openat2 RESOLVE_BENEATH to a sibling",
     {"openat2", "{home}", "notes", "beneath"},
     everywhere("ALLOWED")},
    {"list the home folder", {"list", "{home}"}, everywhere("ALLOWED")},
    {"list a sibling folder", {"list", "{home}/docs"}, everywhere("ALLOWED")},
    {"execute a sibling program", {"exec", "{home}/tool"}, everywhere("ALLOWED")},
    {"map a sibling file", {"mmap", "{home}/notes"}, everywhere("ALLOWED")},
    {"read a program beneath a read directory", {"read", "{reader}"}, everywhere("ALLOWED")},
    {"write /dev/null", {"write", "/dev/null"}, everywhere("ALLOWED")},
    {"read /dev/zero", {"read", "/dev/zero"}, everywhere("ALLOWED")},
    {"write in the root", {"write", "{home}/proj/file"}, root_gives("ALLOWED")},
    {"read in the root", {"read", "{home}/proj/file"}, everywhere("ALLOWED")},
    // --read grants exactly its folders.
    {"read outside the read directories", {"read", "/etc/passwd"}, outside_read_dirs()},
    {"list /", {"list", "/"}, outside_read_dirs()},
};

std::string expand(std::string word, const Scene& scene) {
  const std::map<std::string, std::string> values = {
      {"{home}", scene.home},
      {"{reader-dir}", std::filesystem::path(reader_path()).parent_path().string()},
      {"{reader}", reader_path()},
  };
  for (const auto& [name, value] : values) {
    for (std::size_t at = word.find(name); at != std::string::npos; at = word.find(name, at)) {
      word.replace(at, name.size(), value);
      at += value.size();
    }
  }
  return word;
}

// The reader's verdict: "ALLOWED", an errno name, or what else came out.
std::string run_road(const Configuration* configuration, const Row& row, bool as_nobody) {
  const Scene scene;
  std::vector<std::string> argv;
  if (configuration != nullptr) {
    argv.push_back(launcher_path());
    for (const std::string& word : configuration->args) argv.push_back(expand(word, scene));
    for (const char* hidden : {"/.ssh", "/.netrc", "/.aws"}) {
      argv.insert(argv.end(), {"--hide", scene.home + hidden});
    }
    argv.emplace_back("--");
  }
  argv.push_back(reader_path());
  for (const std::string& word : row.command) argv.push_back(expand(word, scene));
  RunOptions options;
  if (as_nobody) {
    options.in_child = [] {
      if (!become_nobody()) ::_exit(253);
    };
  }
  const RunOutcome run = run_program(argv, options);
  if (run.exit_status == 0 && !run.out.empty() && run.out.back() == '\n' && run.err.empty()) {
    return run.out.substr(0, run.out.size() - 1);
  }
  return "unexpected (" + ending(run) + ", out \"" + run.out + "\", err \"" + run.err + "\")";
}

void run_battery(bool as_nobody) {
  std::string table = std::string("hiding battery, as ") + (as_nobody ? "nobody" : "root") + "\n";
  char line[512];
  std::snprintf(line, sizeof line, "%-48s %-10s", "road", "unconfined");
  table += line;
  for (const Configuration& configuration : CONFIGURATIONS) {
    std::snprintf(line, sizeof line, " %-16s", configuration.name);
    table += line;
  }
  table += "\n";
  for (const Row& row : ROWS) {
    SCOPED_TRACE(row.road);
    const std::string unconfined = run_road(nullptr, row, as_nobody);
    EXPECT_EQ(unconfined, "ALLOWED") << "the road does not get through even unconfined";
    std::snprintf(line, sizeof line, "%-48s %-10s", row.road, unconfined.c_str());
    table += line;
    for (std::size_t i = 0; i < CONFIGURED; ++i) {
      SCOPED_TRACE(CONFIGURATIONS[i].name);
      const std::string outcome = run_road(&CONFIGURATIONS[i], row, as_nobody);
      EXPECT_EQ(outcome, row.expected[i]);
      std::snprintf(line, sizeof line, " %-16s",
                    (outcome == row.expected[i] ? outcome : outcome + "!").c_str());
      table += line;
    }
    table += "\n";
  }
  std::cout << table << std::flush;
}

class HideBattery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the scene is given to nobody: run as root";
  }
};

TEST_F(HideBattery, HiddenContentIsUnreachableByEveryRoadAsRoot) { run_battery(false); }

TEST_F(HideBattery, HiddenContentIsUnreachableByEveryRoadAsNobody) { run_battery(true); }

}  // namespace
}  // namespace qls::testing
