// A directory tree of its own for one run, removed afterwards, and what the
// binary tests of escapes and faults share about reading a run's outcome.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/run_program.h"

namespace qls::testing {

class ScratchTree {
 public:
  // Searchable by every user: some runs are made as an unprivileged one.
  explicit ScratchTree(const std::string& prefix = "qls-scratch") {
    std::string name = std::filesystem::temp_directory_path().string() + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr || ::chmod(name.c_str(), 0755) != 0) {
      throw std::runtime_error("cannot make a scratch directory: " + std::string(strerror(errno)));
    }
    path_ = name;
  }
  ScratchTree(const ScratchTree&) = delete;
  ScratchTree& operator=(const ScratchTree&) = delete;
  ~ScratchTree() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  std::string make_dir(const std::string& name) const {
    const std::string dir = *this / name;
    std::filesystem::create_directories(dir);
    return dir;
  }

  std::string write_file(const std::string& name, const std::string& content) const {
    const std::string file = *this / name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::string path_;
};

inline bool path_exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

inline std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// How a run ended, as one word for tables and messages: "exit N" or the
// signal's name.
inline std::string ending(const RunOutcome& outcome) {
  if (outcome.signal != 0) {
    const char* name = ::sigabbrev_np(outcome.signal);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(outcome.signal);
  }
  return "exit " + std::to_string(outcome.exit_status);
}

}  // namespace qls::testing
