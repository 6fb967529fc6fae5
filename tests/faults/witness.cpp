// SPDX-License-Identifier: Apache-2.0
// witness REPORT [PATH]...: run as the command, it writes to the file REPORT
// (not to a standard stream, which a fault test may have broken) what it
// found when it started, one line each:
//
//   "fds: 0 1 2"          the descriptors that were open
//   "fd N: TARGET"        where each of them leads
//   "write PATH: ok"      for each PATH, whether a new file could be created
//   "write PATH: EACCES"  there, or the errno name that refused it
//
// The report exists only if the command really started, so a test can tell
// that a failed run started nothing.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

std::string target_of(int fd) {
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t size = ::readlink(link.c_str(), target, sizeof target);
  return size < 0 ? "?" : std::string(target, static_cast<std::size_t>(size));
}

std::string try_create(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    const char* name = ::strerrorname_np(errno);
    return name != nullptr ? name : "errno " + std::to_string(errno);
  }
  ::close(fd);
  return "ok";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: witness REPORT [PATH]...\n");
    return 2;
  }
  // Looked at before the report is opened, so its own descriptor is not among them.
  const std::vector<int> fds = open_descriptors();
  std::string report = "fds:";
  for (const int fd : fds) report += " " + std::to_string(fd);
  report += "\n";
  for (const int fd : fds) report += "fd " + std::to_string(fd) + ": " + target_of(fd) + "\n";
  for (int i = 2; i < argc; ++i) {
    report += std::string("write ") + argv[i] + ": " + try_create(argv[i]) + "\n";
  }

  const int out = ::open(argv[1], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    std::perror("witness: cannot create the report");
    return 3;
  }
  const bool complete =
      ::write(out, report.data(), report.size()) == static_cast<ssize_t>(report.size());
  ::close(out);
  return complete ? 0 : 3;
}
