// SPDX-License-Identifier: Apache-2.0
// inspect: run as the command under the launcher, it reports what the
// command was given and what the kernel lets it do, one line per finding.
//
//   inspect WORD... where each WORD is one of
//     argv                 every argv element, escaped (consumes the rest)
//     env                  every environment entry, escaped
//     fds                  the open descriptors
//     signals              the blocked and the ignored signals
//     status               the NoNewPrivs, Seccomp and Seccomp_filters lines
//     landlock-abi         the answer to the Landlock version query
//     socket-inet | socket-unix | io-uring
//     write PATH | truncate PATH | rename FROM TO
//     read PATH            open PATH for reading and read from it
//     list PATH            open the folder PATH and read its entries
//     tcp-bind FD          bind an inherited socket to 127.0.0.1, any port
//     tcp-connect FD PORT  connect an inherited socket to 127.0.0.1:PORT
//     unix-connect ADDR    connect to the unix socket ADDR (@NAME: abstract)
//     unix-serve ADDR      make a listening unix socket at ADDR and connect to it
//     kill PID SIGNAL      send SIGNAL to PID
//     kill-child SIGNAL    start a child that waits, send it SIGNAL, reap it
//     exit N | raise SIGNAL
//     spawn PROGRAM ARG... run PROGRAM (a path) and end with its status
//
// A call that succeeds shows "ok"; one that fails shows its errno name.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fs_policy/landlock_abi.h"
#include "support/network.h"

using qls::LANDLOCK_CREATE_RULESET_VERSION;
using qls::NR_LANDLOCK_CREATE_RULESET;
using qls::testing::loopback;
using qls::testing::unix_address;
using qls::testing::UnixAddress;

extern char** environ;

namespace {

std::string escaped(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      text += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      text += hex;
    }
  }
  return text;
}

std::string error_name(int error_number) {
  const char* name = ::strerrorname_np(error_number);
  return name != nullptr ? name : "errno " + std::to_string(error_number);
}

// Makes the call and shows "ok" when it returns 0 or more, else its errno
// name; `what` is built before the call, so nothing can change errno between.
template <typename Call>
long check(const std::string& what, Call call) {
  const long result = call();
  const std::string verdict = result >= 0 ? "ok" : error_name(errno);
  std::printf("%s: %s\n", what.c_str(), verdict.c_str());
  return result;
}

int number(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

void show_fds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    check("fds", [] { return -1L; });
    return;
  }
  std::vector<int> fds;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = number(entry->d_name);
    if (fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::printf("fds:");
  for (const int fd : fds) std::printf(" %d", fd);
  std::printf("\n");
}

void show_signals() {
  sigset_t blocked;
  sigprocmask(SIG_SETMASK, nullptr, &blocked);
  std::string blocked_list;
  std::string ignored_list;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&blocked, signal_number) == 1) {
      blocked_list += ' ';
      blocked_list += std::to_string(signal_number);
    }
    struct sigaction action {};
    if (sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      ignored_list += ' ';
      ignored_list += std::to_string(signal_number);
    }
  }
  std::printf("blocked:%s\nignored:%s\n", blocked_list.c_str(), ignored_list.c_str());
}

void show_status() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    const std::string key = line.substr(0, line.find(':'));
    if (key != "NoNewPrivs" && key != "Seccomp" && key != "Seccomp_filters") continue;
    std::replace(line.begin(), line.end(), '\t', ' ');
    std::printf("%s\n", line.c_str());
  }
}

void show_landlock_abi() {
  const long abi =
      ::syscall(NR_LANDLOCK_CREATE_RULESET, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 0) {
    std::printf("landlock-abi: %s\n", error_name(errno).c_str());
  } else {
    std::printf("landlock-abi: %ld\n", abi);
  }
}

void show_write(const char* path) {
  check(std::string("write ") + path, [path] {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1L;
    const long written = ::write(fd, "written\n", 8);
    const int error_number = errno;
    ::close(fd);
    errno = error_number;
    return written;
  });
}

// Opens `path` with `flags` and reads from it: a byte of a file, the
// entries of a folder.
long open_and_read(const char* path, int flags) {
  const int fd = ::open(path, flags | O_CLOEXEC);
  if (fd < 0) return -1;
  char buffer[4096];
  const long got = (flags & O_DIRECTORY) != 0 ? ::syscall(SYS_getdents64, fd, buffer, sizeof buffer)
                                              : ::read(fd, buffer, 1);
  const int error_number = errno;
  ::close(fd);
  errno = error_number;
  return got;
}

long unix_connect(const UnixAddress& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const long result = ::connect(fd, address.get(), address.size);
  const int error_number = errno;
  ::close(fd);
  errno = error_number;
  return result;
}

// A server of the command's own: it listens while the connection is made.
long unix_serve(const UnixAddress& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  long result = -1;
  if (::bind(fd, address.get(), address.size) == 0 && ::listen(fd, 4) == 0) {
    result = unix_connect(address);
  }
  const int error_number = errno;
  ::close(fd);
  errno = error_number;
  return result;
}

// 0 when the child was ended by the signal; the errno of kill otherwise.
long kill_child(int signal_number) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    for (;;) ::pause();
  }
  const long sent = ::kill(child, signal_number);
  const int error_number = errno;
  if (sent != 0) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  errno = error_number;
  if (sent != 0) return -1;
  if (!WIFSIGNALED(status) || WTERMSIG(status) != signal_number) {
    errno = ECHILD;
    return -1;
  }
  return 0;
}

[[noreturn]] void spawn(char** argv) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[0], argv);
    std::fprintf(stderr, "inspect: cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) < 0) {
    std::printf("spawn: %s\n", error_name(errno).c_str());
    std::exit(125);
  }
  std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

[[noreturn]] void usage(const char* word) {
  std::fprintf(stderr, "inspect: cannot understand %s\n", word);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    // How many operands the word still has on the command line.
    const int left = argc - i - 1;
    if (word == "argv") {
      for (int j = 0; j < argc; ++j) std::printf("argv[%d]: %s\n", j, escaped(argv[j]).c_str());
      break;
    } else if (word == "env") {
      for (char** entry = environ; *entry != nullptr; ++entry) {
        std::printf("env: %s\n", escaped(*entry).c_str());
      }
    } else if (word == "fds") {
      show_fds();
    } else if (word == "signals") {
      show_signals();
    } else if (word == "status") {
      show_status();
    } else if (word == "landlock-abi") {
      show_landlock_abi();
    } else if (word == "socket-inet") {
      const long fd =
          check("socket-inet", [] { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
      if (fd >= 0) ::close(static_cast<int>(fd));
    } else if (word == "socket-unix") {
      const long fd =
          check("socket-unix", [] { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); });
      if (fd >= 0) ::close(static_cast<int>(fd));
    } else if (word == "io-uring") {
      const long fd = check("io-uring", [] {
        unsigned char params[120] = {};  // struct io_uring_params, all zero
        return ::syscall(425, 1U, params);
      });
      if (fd >= 0) ::close(static_cast<int>(fd));
    } else if (word == "write" && left >= 1) {
      show_write(argv[++i]);
    } else if (word == "read" && left >= 1) {
      const char* path = argv[++i];
      check(std::string("read ") + path, [path] { return open_and_read(path, O_RDONLY); });
    } else if (word == "list" && left >= 1) {
      const char* path = argv[++i];
      check(std::string("list ") + path,
            [path] { return open_and_read(path, O_RDONLY | O_DIRECTORY); });
    } else if (word == "truncate" && left >= 1) {
      const char* path = argv[++i];
      check(std::string("truncate ") + path, [path] { return ::truncate(path, 0); });
    } else if (word == "rename" && left >= 2) {
      const char* from = argv[++i];
      const char* to = argv[++i];
      check(std::string("rename ") + from + " " + to, [from, to] { return ::rename(from, to); });
    } else if (word == "tcp-bind" && left >= 1) {
      const int fd = number(argv[++i]);
      check("tcp-bind", [fd] {
        const sockaddr_in address = loopback(0);
        return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      });
    } else if (word == "tcp-connect" && left >= 2) {
      const int fd = number(argv[++i]);
      const sockaddr_in address = loopback(number(argv[++i]));
      check("tcp-connect", [fd, &address] {
        return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      });
    } else if (word == "unix-connect" && left >= 1) {
      const char* name = argv[++i];
      check(std::string("unix-connect ") + name,
            [name] { return unix_connect(unix_address(name)); });
    } else if (word == "unix-serve" && left >= 1) {
      const char* name = argv[++i];
      check(std::string("unix-serve ") + name, [name] { return unix_serve(unix_address(name)); });
    } else if (word == "kill" && left >= 2) {
      const char* pid = argv[++i];
      const char* signal_text = argv[++i];
      check(std::string("kill ") + pid + " " + signal_text,
            [pid, signal_text] { return ::kill(number(pid), number(signal_text)); });
    } else if (word == "kill-child" && left >= 1) {
      const char* signal_text = argv[++i];
      check(std::string("kill-child ") + signal_text,
            [signal_text] { return kill_child(number(signal_text)); });
    } else if (word == "exit" && left >= 1) {
      std::fflush(stdout);
      std::exit(number(argv[++i]));
    } else if (word == "raise" && left >= 1) {
      std::fflush(stdout);
      const int signal_number = number(argv[++i]);
      ::signal(signal_number, SIG_DFL);
      ::raise(signal_number);
      std::exit(125);
    } else if (word == "spawn" && left >= 1) {
      spawn(argv + i + 1);
    } else {
      usage(argv[i]);
    }
  }
  return 0;
}
