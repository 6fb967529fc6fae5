// SPDX-License-Identifier: Apache-2.0
// A directory tree of its own for one test, removed afterwards, and small
// file helpers the binary tests share.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace qls::testing {

class ScratchDir {
 public:
  // Searchable by every user, so that a run as another user reaches it.
  // Made in the temporary folder, or in `parent` when one is given.
  explicit ScratchDir(const std::string& prefix = "qls-scratch", const std::string& parent = {}) {
    const std::string base =
        parent.empty() ? std::filesystem::temp_directory_path().string() : parent;
    std::string name = base + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr || ::chmod(name.c_str(), 0755) != 0) {
      throw std::runtime_error("cannot make a scratch directory: " +
                               std::string(std::strerror(errno)));
    }
    path_ = name;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  [[nodiscard]] const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Both return the new path, which a caller that only needs the entry may
  // drop. NOLINTNEXTLINE(modernize-use-nodiscard)
  std::string make_dir(const std::string& name, mode_t mode = 0755) const {
    std::string dir = *this / name;
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), mode);
    return dir;
  }

  // NOLINTNEXTLINE(modernize-use-nodiscard)
  std::string write_file(const std::string& name, const std::string& content,
                         mode_t mode = 0644) const {
    std::string file = *this / name;
    std::ofstream(file, std::ios::binary) << content;
    ::chmod(file.c_str(), mode);
    return file;
  }

 private:
  std::string path_;
};

// Whether anything, a dangling symbolic link included, stands at `path`.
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

}  // namespace qls::testing
