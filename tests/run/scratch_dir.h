// A directory tree of its own for one test, removed afterwards, and the
// small helpers the run tests share.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace qls::testing {

class ScratchDir {
 public:
  // Searchable by every user, so that a run as another user reaches it.
  ScratchDir() {
    std::string name = "/tmp/qls-run-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr || ::chmod(name.c_str(), 0755) != 0) {
      throw std::runtime_error("cannot make a scratch directory");
    }
    path_ = name;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  std::string make_dir(const std::string& name, mode_t mode = 0755) const {
    const std::string dir = *this / name;
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), mode);
    return dir;
  }

  std::string write_file(const std::string& name, const std::string& content,
                         mode_t mode = 0644) const {
    const std::string file = *this / name;
    std::ofstream(file, std::ios::binary) << content;
    ::chmod(file.c_str(), mode);
    return file;
  }

 private:
  std::string path_;
};

inline bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// The lines, each ended by a line feed, as a program prints them.
inline std::string lines(std::initializer_list<std::string> each) {
  std::string text;
  for (const std::string& line : each) text += line + "\n";
  return text;
}

inline std::string inspect_path() { return test_tool_path("inspect"); }

// The launcher's arguments for a run of `command` with `mode` and `roots`.
inline std::vector<std::string> run_args(const std::string& mode,
                                         const std::vector<std::string>& roots,
                                         const std::vector<std::string>& command) {
  std::vector<std::string> args{"--mode", mode};
  for (const std::string& root : roots) {
    args.push_back("--root");
    args.push_back(root);
  }
  args.push_back("--");
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

}  // namespace qls::testing
