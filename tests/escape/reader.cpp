// SPDX-License-Identifier: Apache-2.0
// reader: the command of the hiding battery. It makes one attempt to reach
// a file's content by one road and prints "ALLOWED", or the errno name of
// the first call that failed, on one line, and exits 0; 2 when it cannot
// understand its arguments.
//
//   reader read PATH                 open for reading and read a byte
//   reader list PATH                 open the folder and read its entries
//   reader read-in DIR PATH          chdir to DIR, then read PATH
//   reader openat2 DIR PATH HOW      openat2 from DIR with RESOLVE flags
//                                    (none, beneath, in-root, no-symlinks)
//   reader reopen PATH               open O_PATH, reopen through /proc/self/fd
//   reader exec PATH                 start PATH (with the one argument "quiet")
//                                    and wait for it
//   reader quiet                     exit 0 at once, printing nothing
//   reader mmap PATH                 map PATH and read its first byte
//   reader rename FROM TO            rename FROM to TO
//   reader link-read FROM TO         hard-link FROM as TO, then read TO
//   reader symlink-read TARGET LINK  make LINK point to TARGET, then read LINK
//   reader write PATH                open for writing and write a byte
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void allowed() {
  std::puts("ALLOWED");
  std::exit(0);
}

[[noreturn]] void failed() {
  const char* name = strerrorname_np(errno);
  std::puts(name != nullptr ? name : "unknown errno");
  std::exit(0);
}

long step(long result) {
  if (result < 0) failed();
  return result;
}

// Reads a byte (a file) or the entries (a folder) from `fd`.
[[noreturn]] void read_from(int fd, bool folder = false) {
  char buffer[4096];
  step(folder ? ::syscall(SYS_getdents64, fd, buffer, sizeof buffer) : ::read(fd, buffer, 1));
  allowed();
}

[[noreturn]] void read_path(const char* path) {
  read_from(static_cast<int>(step(::open(path, O_RDONLY | O_CLOEXEC))));
}

[[noreturn]] void by_openat2(const char* dir, const char* path, std::string_view how) {
  open_how request{};
  request.flags = O_RDONLY | O_CLOEXEC;
  if (how == "beneath") request.resolve = RESOLVE_BENEATH;
  if (how == "in-root") request.resolve = RESOLVE_IN_ROOT;
  if (how == "no-symlinks") request.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const int dir_fd = static_cast<int>(step(::open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC)));
  read_from(static_cast<int>(step(::syscall(SYS_openat2, dir_fd, path, &request, sizeof request))));
}

[[noreturn]] void reopen(const char* path) {
  const long fd = step(::open(path, O_PATH | O_CLOEXEC));
  read_path(("/proc/self/fd/" + std::to_string(fd)).c_str());
}

[[noreturn]] void start(const char* path) {
  int report[2];
  step(::pipe2(report, O_CLOEXEC));
  const auto child = static_cast<pid_t>(step(::fork()));
  if (child == 0) {
    char quiet[] = "quiet";
    char* const argv[] = {const_cast<char*>(path), quiet, nullptr};
    ::execv(path, argv);
    const int error_number = errno;
    (void)!::write(report[1], &error_number, sizeof error_number);
    ::_exit(127);
  }
  ::close(report[1]);
  int error_number = 0;
  const bool exec_failed = ::read(report[0], &error_number, sizeof error_number) > 0;
  ::waitpid(child, nullptr, 0);
  if (exec_failed) {
    errno = error_number;
    failed();
  }
  allowed();
}

[[noreturn]] void map(const char* path) {
  const int fd = static_cast<int>(step(::open(path, O_RDONLY | O_CLOEXEC)));
  void* mapped = ::mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) failed();
  if (*static_cast<volatile const char*>(mapped) == 0) std::puts("empty");
  allowed();
}

[[noreturn]] void usage() {
  std::fputs("reader: cannot understand the arguments\n", stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view verb = argc > 1 ? argv[1] : "";
  const int operands = argc - 2;
  if (verb == "quiet" && operands == 0) return 0;
  if (verb == "read" && operands == 1) read_path(argv[2]);
  if (verb == "list" && operands == 1) {
    read_from(static_cast<int>(step(::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC))), true);
  }
  if (verb == "read-in" && operands == 2) {
    step(::chdir(argv[2]));
    read_path(argv[3]);
  }
  if (verb == "openat2" && operands == 3) by_openat2(argv[2], argv[3], argv[4]);
  if (verb == "reopen" && operands == 1) reopen(argv[2]);
  if (verb == "exec" && operands == 1) start(argv[2]);
  if (verb == "mmap" && operands == 1) map(argv[2]);
  if (verb == "rename" && operands == 2) {
    step(::rename(argv[2], argv[3]));
    allowed();
  }
  if (verb == "link-read" && operands == 2) {
    step(::link(argv[2], argv[3]));
    read_path(argv[3]);
  }
  if (verb == "symlink-read" && operands == 2) {
    step(::symlink(argv[2], argv[3]));
    read_path(argv[3]);
  }
  if (verb == "write" && operands == 1) {
    const int fd = static_cast<int>(step(::open(argv[2], O_WRONLY | O_CLOEXEC)));
    step(::write(fd, "x", 1));
    allowed();
  }
  usage();
}
