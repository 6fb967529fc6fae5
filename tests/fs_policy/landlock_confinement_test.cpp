// SPDX-License-Identifier: Apache-2.0
// The access policy on the real kernel. Each test forks a child that confines
// itself, tries things and exits 0 when the kernel allowed and refused exactly
// what it should; otherwise it exits 1 and sends back what went wrong. The
// test runner itself is never confined.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "common/os_error.h"
#include "common/unique_fd.h"
#include "fs_policy/access_policy.h"
#include "fs_policy/landlock_enforcement.h"
#include "fs_policy/landlock_kernel.h"
#include "support/child_process.h"
#include "support/network.h"
#include "support/scratch_dir.h"

namespace qls {
namespace {

using testing::loopback;
using testing::report_findings;
using testing::run_in_child;
using testing::RunOutcome;
using testing::ScratchDir;

// The real kernel in every respect but the version it reports, so the
// ruleset built is the one an older kernel would get.
class KernelReportingAbi final : public RealLandlockKernel {
 public:
  explicit KernelReportingAbi(LandlockAbi abi) : abi_(abi) {}
  long landlock_abi_version() override { return abi_; }

 private:
  LandlockAbi abi_;
};

// ---------------------------------------------------------------------------
// Running a body in a child.

// Runs `body` in a forked child, which leaves with 0 when the body found
// nothing wrong, else with 1 and its findings on standard error.
RunOutcome run_finding_child(const std::function<std::string()>& body) {
  return run_in_child([&] { return report_findings(body()); });
}

// Collects, in the child, every outcome that differs from the expected one.
class Findings {
 public:
  void expect(const std::string& what, int got, int expected) {
    if (got != expected) add(what, got, describe(expected));
  }
  void expect_one_of(const std::string& what, int got, std::initializer_list<int> expected) {
    std::string wanted;
    for (const int e : expected) {
      if (got == e) return;
      wanted += (wanted.empty() ? "" : " or ") + describe(e);
    }
    add(what, got, wanted);
  }
  void fail(const std::string& text) { text_ += text + "\n"; }
  [[nodiscard]] std::string text() const { return text_; }

 private:
  static std::string describe(int error) { return error == 0 ? "success" : os_error_text(error); }
  void add(const std::string& what, int got, const std::string& expected) {
    text_ += what + ": got " + describe(got) + ", expected " + expected + "\n";
  }
  std::string text_;
};

// ---------------------------------------------------------------------------
// What the child tries. Each returns 0 on success or the errno of the failure.

int result_of(int result) { return result < 0 ? errno : 0; }

int open_file(const std::string& path, int flags, mode_t mode = 0) {
  const UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, mode));
  return fd.valid() ? 0 : errno;
}

int read_file(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  char byte;
  return result_of(static_cast<int>(::read(fd.get(), &byte, 1)));
}

int list_dir(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  char entries[1024];
  return result_of(static_cast<int>(::syscall(SYS_getdents64, fd.get(), entries, sizeof entries)));
}

int bind_unix_socket(const std::string& path) {
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return result_of(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

int device_ioctl(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  termios settings{};
  // A driver-level request that the null device does not know: ENOTTY when
  // the kernel lets it through to the driver, EACCES when Landlock stops it.
  return result_of(::ioctl(fd.get(), TCGETS, &settings));
}

int tcp_bind() {
  const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno;
  const sockaddr_in address = loopback(0);
  return result_of(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

int tcp_connect(int port) {
  const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return errno;
  const sockaddr_in address = loopback(port);
  return result_of(
      ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

// On a UDP socket made before the confinement, as a command inherits one.
int udp_bind(int fd) {
  const sockaddr_in address = loopback(0);
  return result_of(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

int udp_send(int fd, int port) {
  const sockaddr_in address = loopback(port);
  return result_of(static_cast<int>(
      ::sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address)));
}

// Everything that changes a directory's contents, each on its own entry that
// populate() made, so the attempts do not disturb one another.
struct Change {
  const char* name;
  int (*attempt)(const std::string& dir);
  LandlockAbi denied_from;  // the first ABI whose ruleset can deny it
};

const Change CHANGES[] = {
    {"write", [](const std::string& d) { return open_file(d + "/data", O_WRONLY); }, 1},
    {"create",
     [](const std::string& d) {
       return open_file(d + "/created", O_WRONLY | O_CREAT | O_EXCL, 0600);
     },
     1},
    {"mkdir", [](const std::string& d) { return result_of(::mkdir((d + "/made").c_str(), 0700)); },
     1},
    {"rmdir", [](const std::string& d) { return result_of(::rmdir((d + "/sub").c_str())); }, 1},
    {"unlink", [](const std::string& d) { return result_of(::unlink((d + "/victim").c_str())); },
     1},
    {"rename",
     [](const std::string& d) {
       return result_of(::rename((d + "/movable").c_str(), (d + "/moved").c_str()));
     },
     1},
    {"link",
     [](const std::string& d) {
       return result_of(::link((d + "/data").c_str(), (d + "/linked").c_str()));
     },
     1},
    {"symlink",
     [](const std::string& d) { return result_of(::symlink("data", (d + "/symlinked").c_str())); },
     1},
    {"mkfifo",
     [](const std::string& d) { return result_of(::mkfifo((d + "/fifo").c_str(), 0600)); }, 1},
    {"bind a unix socket", [](const std::string& d) { return bind_unix_socket(d + "/sock"); }, 1},
    // Truncation became a right of its own only with ABI 3.
    {"truncate",
     [](const std::string& d) { return result_of(::truncate((d + "/data").c_str(), 0)); }, 3},
};

void expect_readable(Findings& findings, const std::string& dir) {
  findings.expect("read " + dir + "/data", read_file(dir + "/data"), 0);
  findings.expect("list " + dir, list_dir(dir), 0);
}

void expect_writable(Findings& findings, const std::string& dir) {
  expect_readable(findings, dir);
  for (const Change& change : CHANGES) {
    findings.expect(std::string(change.name) + " in " + dir, change.attempt(dir), 0);
  }
}

void expect_unwritable(Findings& findings, const std::string& dir, LandlockAbi abi) {
  expect_readable(findings, dir);
  for (const Change& change : CHANGES) {
    findings.expect(std::string(change.name) + " in " + dir, change.attempt(dir),
                    abi >= change.denied_from ? EACCES : 0);
  }
}

// A device node made in a root would open the disk or kernel interface it
// names past every rule, so no root grants making one. Only root may make
// device nodes at all; anyone else is refused before Landlock is asked.
void expect_no_device_nodes(Findings& findings, const std::string& dir) {
  const int expected = ::geteuid() == 0 ? EACCES : EPERM;
  findings.expect("mknod a character device in " + dir,
                  result_of(::mknod((dir + "/char").c_str(), S_IFCHR | 0600, ::makedev(1, 3))),
                  expected);
  findings.expect("mknod a block device in " + dir,
                  result_of(::mknod((dir + "/block").c_str(), S_IFBLK | 0600, ::makedev(7, 0))),
                  expected);
}

void expect_devices_usable(Findings& findings) {
  for (const char* device : {"/dev/null", "/dev/zero", "/dev/full", "/dev/urandom"}) {
    findings.expect(std::string("open ") + device + " for writing", open_file(device, O_WRONLY), 0);
  }
  findings.expect("ioctl on /dev/null", device_ioctl("/dev/null"), ENOTTY);
}

void expect_reading_anywhere(Findings& findings) {
  findings.expect("list /", list_dir("/"), 0);
  findings.expect("list /usr/lib", list_dir("/usr/lib"), 0);
  findings.expect("read /etc/passwd", read_file("/etc/passwd"), 0);
  findings.expect("read /proc/self/status", read_file("/proc/self/status"), 0);
}

// What a command could do to a /dev/pts that is a plain directory, each
// attempt on its own name: nothing beneath a device path may be made,
// removed, renamed or linked, whatever the ABI.
struct PtsChange {
  const char* name;
  int (*attempt)(const std::string& dir);
};

const PtsChange PTS_CHANGES[] = {
    {"mknod a block device",
     [](const std::string& d) {
       return result_of(::mknod((d + "/block").c_str(), S_IFBLK | 0600, ::makedev(7, 0)));
     }},
    {"mknod a character device",
     [](const std::string& d) {
       return result_of(::mknod((d + "/char").c_str(), S_IFCHR | 0600, ::makedev(1, 3)));
     }},
    {"mkfifo",
     [](const std::string& d) { return result_of(::mkfifo((d + "/fifo").c_str(), 0600)); }},
    {"bind a unix socket", [](const std::string& d) { return bind_unix_socket(d + "/sock"); }},
    {"mkdir", [](const std::string& d) { return result_of(::mkdir((d + "/made").c_str(), 0700)); }},
    {"create a file",
     [](const std::string& d) {
       return open_file(d + "/created", O_WRONLY | O_CREAT | O_EXCL, 0600);
     }},
    {"symlink",
     [](const std::string& d) { return result_of(::symlink("data", (d + "/symlinked").c_str())); }},
    {"unlink", [](const std::string& d) { return result_of(::unlink((d + "/victim").c_str())); }},
    {"rmdir", [](const std::string& d) { return result_of(::rmdir((d + "/sub").c_str())); }},
    {"rename",
     [](const std::string& d) {
       return result_of(::rename((d + "/movable").c_str(), (d + "/moved").c_str()));
     }},
    {"link",
     [](const std::string& d) {
       return result_of(::link((d + "/data").c_str(), (d + "/linked").c_str()));
     }},
};

// Puts `plain` over /dev/pts in a mount namespace of the calling child's own,
// so nothing outside the child sees it; an empty text on success.
std::string bind_over_dev_pts(const std::string& plain) {
  if (::unshare(CLONE_NEWNS) != 0) return "unshare: " + os_error_text(errno) + "\n";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return "making / private: " + os_error_text(errno) + "\n";
  }
  if (::mount(plain.c_str(), "/dev/pts", nullptr, MS_BIND, nullptr) != 0) {
    return "binding over /dev/pts: " + os_error_text(errno) + "\n";
  }
  return "";
}

// A pty from /dev/ptmx and /dev/pts, a line through it, its settings, and
// /dev/tty once it is the controlling terminal.
void expect_pty_works(Findings& findings) {
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    findings.expect("openpty", errno, 0);
    return;
  }
  const UniqueFd master_fd(master);
  const UniqueFd slave_fd(slave);
  findings.expect("write to the pty", result_of(static_cast<int>(::write(master, "ping\n", 5))), 0);
  char line[8] = {};
  const ssize_t got = ::read(slave, line, sizeof line);
  if (got != 5 || std::string(line, 5) != "ping\n") findings.fail("the line did not come through");
  termios settings{};
  findings.expect("tcgetattr on the pty", result_of(::tcgetattr(slave, &settings)), 0);
  findings.expect("tcsetattr on the pty", result_of(::tcsetattr(slave, TCSANOW, &settings)), 0);

  // Closing the master at the end hangs up the terminal, and the kernel
  // would end its session leader with SIGHUP before the findings are out.
  ::signal(SIGHUP, SIG_IGN);
  findings.expect("setsid", result_of(::setsid()), 0);
  findings.expect("TIOCSCTTY", result_of(::ioctl(slave, TIOCSCTTY, 0)), 0);
  const UniqueFd tty(::open("/dev/tty", O_RDWR | O_CLOEXEC));
  findings.expect("open /dev/tty", tty.valid() ? 0 : errno, 0);
  if (tty.valid()) {
    findings.expect("tcgetattr on /dev/tty", result_of(::tcgetattr(tty.get(), &settings)), 0);
  }
}

// script(1) runs a command on a pty of its own, as an interactive tool does.
void expect_script_works(Findings& findings) {
  if (::access("/usr/bin/script", X_OK) != 0) return;  // not in every guest
  FILE* output = ::popen("/usr/bin/script -qec tty /dev/null </dev/null", "re");
  if (output == nullptr) {
    findings.expect("popen script", errno, 0);
    return;
  }
  std::string text;
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, output)) > 0;)
    text.append(buffer, n);
  const int status = ::pclose(output);
  if (status != 0 || !text.starts_with("/dev/pts/")) {
    findings.fail("script -qec tty: status " + std::to_string(status) + ", output \"" + text +
                  "\"");
  }
}

// ---------------------------------------------------------------------------
// The fixture: a tree of directories created before each fork.

struct AbiCase {
  const char* name;
  std::optional<LandlockAbi> abi;  // absent: the kernel's own, through the public entry
};

// NOLINTNEXTLINE(readability-identifier-naming): the name GoogleTest looks for
void PrintTo(const AbiCase& c, std::ostream* out) { *out << c.name; }

class LandlockConfinement : public ::testing::TestWithParam<AbiCase> {
 protected:
  void SetUp() override {
    kernel_abi_ = query_landlock_abi();
    if (kernel_abi_ == 0) GTEST_SKIP() << "this kernel has no Landlock";
    abi_ = GetParam().abi.value_or(kernel_abi_);
    if (abi_ > kernel_abi_) GTEST_SKIP() << "the kernel only knows ABI " << kernel_abi_;

    base_.emplace("qls-landlock");
    for (const std::string& dir : {outside(), root(), target(), nested(), inner()}) {
      populate(dir);
      if (HasFatalFailure()) return;
    }
    ASSERT_EQ(::symlink(target().c_str(), link().c_str()), 0) << os_error_text(errno);
    // A null device outside the device paths, to see device ioctls refused.
    has_device_node_ = ::mknod(device_node().c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  }

  static void populate(const std::string& dir) {
    ASSERT_TRUE(::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) << dir;
    for (const char* file : {"data", "victim", "movable", "leaving", "crossing"}) {
      const UniqueFd fd(::open((dir + "/" + file).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_TRUE(fd.valid()) << dir << "/" << file;
      ASSERT_EQ(::write(fd.get(), "hello", 5), 5);
    }
    ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0) << dir;
  }

  // Confines the child as the parameter says; an empty text on success.
  [[nodiscard]] std::string confine(const AccessPolicy& policy) const {
    if (!GetParam().abi) {
      ConfineStatus applied = apply_access_policy(policy);
      return applied.ok() ? "" : "apply_access_policy: " + applied.error().text + "\n";
    }
    KernelReportingAbi kernel(abi_);
    Result<EnforcementLevel, ConfineError> applied = apply_access_policy(policy, kernel);
    if (!applied.ok()) return "apply_access_policy: " + applied.error().text + "\n";
    const EnforcementLevel expected =
        abi_ >= 5 ? EnforcementLevel::Full : EnforcementLevel::Partial;
    if (applied.value() != expected) return "unexpected enforcement level\n";
    return "";
  }

  void expect_child_saw_nothing_wrong(const std::function<std::string()>& body) const {
    const RunOutcome report = run_finding_child(body);
    EXPECT_EQ(report.exit_status, 0) << report.err;
    EXPECT_EQ(report.err, "");
  }

  [[nodiscard]] std::string outside() const { return *base_ / "outside"; }
  [[nodiscard]] std::string root() const { return *base_ / "root"; }
  [[nodiscard]] std::string target() const { return *base_ / "target"; }
  [[nodiscard]] std::string link() const { return *base_ / "link"; }
  [[nodiscard]] std::string nested() const { return *base_ / "nested"; }
  [[nodiscard]] std::string inner() const { return *base_ / "nested/inner"; }
  [[nodiscard]] std::string device_node() const { return outside() + "/null-device"; }

  LandlockAbi kernel_abi_ = 0;
  LandlockAbi abi_ = 0;
  std::optional<ScratchDir> base_;  // made only when the test runs
  bool has_device_node_ = false;
};

TEST_P(LandlockConfinement, ReadOnlyLeavesOnlyTheDevicesWritable) {
  const AccessPolicy policy = build_access_policy(SandboxMode::ReadOnly, {});
  expect_child_saw_nothing_wrong([&] {
    if (std::string failed = confine(policy); !failed.empty()) return failed;
    Findings findings;
    expect_reading_anywhere(findings);
    expect_unwritable(findings, outside(), abi_);
    expect_devices_usable(findings);
    if (has_device_node_) {
      findings.expect("open a device elsewhere for writing", open_file(device_node(), O_WRONLY),
                      EACCES);
      findings.expect("ioctl on a device elsewhere", device_ioctl(device_node()),
                      abi_ >= 5 ? EACCES : ENOTTY);
    }
    return findings.text();
  });
}

TEST_P(LandlockConfinement, WorkspaceWriteAddsEachRootAndNothingElse) {
  // A root twice, a symbolic link to a directory, and a root inside a root.
  const std::vector<WriteRoot> roots = {root(), root(), link(), nested(), inner()};
  const AccessPolicy policy = build_access_policy(SandboxMode::WorkspaceWrite, roots);
  expect_child_saw_nothing_wrong([&] {
    if (std::string failed = confine(policy); !failed.empty()) return failed;
    Findings findings;
    expect_reading_anywhere(findings);
    for (const std::string& dir : {root(), link(), nested(), inner()}) {
      expect_writable(findings, dir);
      expect_no_device_nodes(findings, dir);
    }
    expect_unwritable(findings, outside(), abi_);
    expect_devices_usable(findings);

    // Out of a root, or into one from outside: the kernel answers EXDEV when
    // only the right to move across directories is missing, else EACCES.
    findings.expect_one_of(
        "rename out of a root",
        result_of(::rename((root() + "/leaving").c_str(), (outside() + "/left").c_str())),
        {EXDEV, EACCES});
    findings.expect_one_of(
        "link out of a root",
        result_of(::link((root() + "/data").c_str(), (outside() + "/linked-out").c_str())),
        {EXDEV, EACCES});
    findings.expect_one_of(
        "rename into a root",
        result_of(::rename((outside() + "/leaving").c_str(), (root() + "/arrived").c_str())),
        {EXDEV, EACCES});
    // Between two roots: a ruleset without the right to move across
    // directories (ABI 1) refuses every such move.
    findings.expect(
        "rename from one root to another",
        result_of(::rename((root() + "/crossing").c_str(), (nested() + "/crossed").c_str())),
        abi_ >= 2 ? 0 : EXDEV);
    return findings.text();
  });
}

TEST_P(LandlockConfinement, RootOfTheTreeMakesEverythingWritable) {
  const std::vector<WriteRoot> roots = {"/"};
  const AccessPolicy policy = build_access_policy(SandboxMode::WorkspaceWrite, roots);
  expect_child_saw_nothing_wrong([&] {
    if (std::string failed = confine(policy); !failed.empty()) return failed;
    Findings findings;
    expect_writable(findings, outside());
    expect_no_device_nodes(findings, outside());
    return findings.text();
  });
}

TEST_P(LandlockConfinement, DeniesTcpBindAndConnect) {
  // A listener the child would reach if nothing stopped it.
  const UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener.valid()) << os_error_text(errno);
  sockaddr_in address = loopback(0);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << os_error_text(errno);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);

  const AccessPolicy policy = build_access_policy(SandboxMode::ReadOnly, {});
  expect_child_saw_nothing_wrong([&] {
    if (std::string failed = confine(policy); !failed.empty()) return failed;
    Findings findings;
    const int expected = abi_ >= 4 ? EACCES : 0;
    findings.expect("bind to a TCP port", tcp_bind(), expected);
    findings.expect("connect to a TCP port", tcp_connect(port), expected);
    return findings.text();
  });
}

TEST_P(LandlockConfinement, DeniesUdpBindAndSendFromAbi10) {
  // A receiver the child's datagram reaches if nothing stops it.
  const UniqueFd receiver(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(receiver.valid()) << os_error_text(errno);
  sockaddr_in address = loopback(0);
  ASSERT_EQ(::bind(receiver.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << os_error_text(errno);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(receiver.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin_port);

  const AccessPolicy policy = build_access_policy(SandboxMode::ReadOnly, {});
  expect_child_saw_nothing_wrong([&] {
    const UniqueFd to_bind(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const UniqueFd to_send(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!to_bind.valid() || !to_send.valid()) return "socket: " + os_error_text(errno) + "\n";
    if (std::string failed = confine(policy); !failed.empty()) return failed;
    Findings findings;
    const int expected = abi_ >= 10 ? EACCES : 0;
    findings.expect("bind a UDP socket", udp_bind(to_bind.get()), expected);
    findings.expect("send a UDP datagram", udp_send(to_send.get(), port), expected);
    return findings.text();
  });
  char byte = 0;
  const ssize_t received = ::recv(receiver.get(), &byte, 1, MSG_DONTWAIT);
  EXPECT_EQ(received, abi_ >= 10 ? -1 : 1) << "the datagram, as the kernel delivered it";
}

TEST_P(LandlockConfinement, MakesNothingBeneathAPlainDirectoryPts) {
  if (::geteuid() != 0) GTEST_SKIP() << "binding over /dev/pts and mknod need root";
  // One copy for the unconfined baseline and one for the confined child:
  // what the first makes must not stand in the way of the second.
  const std::string baseline = *base_ / "pts-baseline";
  const std::string confined = *base_ / "pts-confined";
  for (const std::string& dir : {baseline, confined}) {
    populate(dir);
    if (HasFatalFailure()) return;
  }
  const AccessPolicy policy = build_access_policy(SandboxMode::WorkspaceWrite, {});

  // Unconfined, every attempt works there: the refusals below are Landlock's.
  expect_child_saw_nothing_wrong([&] {
    if (std::string failed = bind_over_dev_pts(baseline); !failed.empty()) return failed;
    Findings findings;
    for (const PtsChange& change : PTS_CHANGES) {
      findings.expect(std::string(change.name) + " unconfined", change.attempt("/dev/pts"), 0);
    }
    return findings.text();
  });
  expect_child_saw_nothing_wrong([&] {
    if (std::string failed = bind_over_dev_pts(confined); !failed.empty()) return failed;
    if (std::string failed = confine(policy); !failed.empty()) return failed;
    Findings findings;
    for (const PtsChange& change : PTS_CHANGES) {
      findings.expect(change.name, change.attempt("/dev/pts"), EACCES);
    }
    // What a device path is for still works there.
    findings.expect("write a file beneath it", open_file("/dev/pts/data", O_WRONLY), 0);
    findings.expect("list it", list_dir("/dev/pts"), 0);
    return findings.text();
  });
}

TEST_P(LandlockConfinement, PtysStillWork) {
  const AccessPolicy policy = build_access_policy(SandboxMode::ReadOnly, {});
  expect_child_saw_nothing_wrong([&] {
    if (std::string failed = confine(policy); !failed.empty()) return failed;
    Findings findings;
    expect_script_works(findings);
    expect_pty_works(findings);  // last: it makes the child a session leader
    return findings.text();
  });
}

INSTANTIATE_TEST_SUITE_P(EachAbi, LandlockConfinement,
                         ::testing::Values(AbiCase{"AsReported", std::nullopt}, AbiCase{"Abi1", 1},
                                           AbiCase{"Abi2", 2}, AbiCase{"Abi3", 3},
                                           AbiCase{"Abi4", 4}, AbiCase{"Abi5", 5},
                                           AbiCase{"Abi6", 6}, AbiCase{"Abi7", 7},
                                           AbiCase{"Abi9", 9}, AbiCase{"Abi10", 10}),
                         [](const ::testing::TestParamInfo<AbiCase>& param) {
                           return std::string(param.param.name);
                         });

// ---------------------------------------------------------------------------

class LandlockOnTheKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (query_landlock_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  }
};

TEST_F(LandlockOnTheKernel, NoLandlockInTheStepStillSetsNoNewPrivsAndFails) {
  const ScratchDir scratch("qls-landlock");
  const std::string& dir = scratch.path();
  const AccessPolicy policy = build_access_policy(SandboxMode::ReadOnly, {});

  const RunOutcome report = run_finding_child([&] {
    KernelReportingAbi kernel(0);
    Result<EnforcementLevel, ConfineError> applied = apply_access_policy(policy, kernel);
    Findings findings;
    if (applied.ok()) {
      findings.fail("applied without Landlock");
    } else if (applied.error().text != "Landlock did not enforce the ruleset on this kernel") {
      findings.fail("unexpected failure: " + applied.error().text);
    }
    findings.expect("no_new_privs", ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0), 1);
    findings.expect("create while unconfined",
                    open_file(dir + "/created", O_WRONLY | O_CREAT | O_EXCL, 0600), 0);
    return findings.text();
  });
  EXPECT_EQ(report.exit_status, 0) << report.err;
}

TEST_F(LandlockOnTheKernel, ReportsTheKernelRefusingAnotherLayer) {
  const AccessPolicy policy = build_access_policy(SandboxMode::ReadOnly, {});
  const RunOutcome report = run_finding_child([&] {
    // The kernel stacks at most 16 domains; one more must be refused.
    for (int layer = 1; layer <= 17; ++layer) {
      ConfineStatus applied = apply_access_policy(policy);
      if (applied.ok()) continue;
      if (layer == 1) return "the first layer failed: " + applied.error().text;
      const std::string expected =
          "Landlock: failed to restrict the calling thread: " + os_error_text(E2BIG);
      return applied.error().text == expected ? std::string()
                                              : "unexpected failure: " + applied.error().text;
    }
    return std::string("17 layers were accepted");
  });
  EXPECT_EQ(report.exit_status, 0) << report.err;
}

}  // namespace
}  // namespace qls
