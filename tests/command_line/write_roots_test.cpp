// SPDX-License-Identifier: Apache-2.0
// The check, before any confinement, that every write root is an existing
// directory, against a small tree of directories, files and links.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "main/command_line.h"
#include "support/child_process.h"
#include "support/network.h"
#include "support/scratch_dir.h"
#include "support/unprivileged.h"

namespace qls {
namespace {

using testing::become_nobody;
using testing::NOBODY;
using testing::run_in_child;
using testing::RunOutcome;
using testing::ScratchDir;
using testing::unix_address;
using testing::UnixAddress;

class WriteRootsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(path("dir").c_str(), 0755), 0);
    std::ofstream(path("file")) << "not a directory\n";
    ASSERT_EQ(::symlink(path("dir").c_str(), path("link-to-dir").c_str()), 0);
    ASSERT_EQ(::symlink(path("file").c_str(), path("link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink(path("gone").c_str(), path("dangling").c_str()), 0);
    ASSERT_EQ(::mkdir(path("locked").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(path("locked/inner").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path("locked").c_str(), 0), 0);
  }

  // Removable again, whoever runs the tests.
  void TearDown() override { ::chmod(path("locked").c_str(), 0755); }

  [[nodiscard]] std::string path(const std::string& name) const { return top_ / name; }

  static std::string not_a_directory(const std::string& plain) {
    return "--root " + plain + " is not a directory";
  }

  // Searchable by everyone, so that an unprivileged child can reach inside.
  ScratchDir top_{"qls-roots"};
};

TEST_F(WriteRootsTest, AcceptsDirectoriesAndLinksToThem) {
  const std::vector<std::vector<WriteRoot>> accepted = {
      {},
      {path("dir")},
      {path("link-to-dir")},
      {path("dir/")},
      {path("dir/./../dir//")},
      {path("dir"), path("link-to-dir"), "/"},
  };
  for (const auto& roots : accepted) {
    SCOPED_TRACE(roots.empty() ? "no roots" : roots.back());
    const auto checked = check_write_roots(roots);
    EXPECT_TRUE(checked.ok()) << checked.error().message;
  }
}

TEST_F(WriteRootsTest, ReportsTheFirstRootThatIsNotADirectory) {
  struct Case {
    const char* name;
    std::vector<WriteRoot> roots;
    std::string message;
    int error_number;  // of the stat; 0 when the path exists but is no directory
  };
  const Case cases[] = {
      {"regular file", {path("file")}, not_a_directory(path("file")), 0},
      {"missing path", {path("gone")}, not_a_directory(path("gone")), ENOENT},
      {"file as a directory component",
       {path("file/sub")},
       not_a_directory(path("file/sub")),
       ENOTDIR},
      {"link to a file", {path("link-to-file")}, not_a_directory(path("link-to-file")), 0},
      {"dangling link", {path("dangling")}, not_a_directory(path("dangling")), ENOENT},
      {"device", {"/dev/null"}, not_a_directory("/dev/null"), 0},
      {"only the first failure",
       {path("dir"), path("gone"), path("file")},
       not_a_directory(path("gone")),
       ENOENT},
      {"shown in plain form",
       {path("gone\xFF")},
       not_a_directory(path("gone\xEF\xBF\xBD")),
       ENOENT},
      // The kernel would only see the part before the NUL, which exists.
      {"embedded NUL",
       {path("dir") + std::string(1, '\0') + "x"},
       not_a_directory(path("dir") + std::string(1, '\0') + "x"),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_write_roots(c.roots);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().message, c.message);
    EXPECT_EQ(checked.error().error_number, c.error_number);
  }
}

// What a child that cannot bypass permissions saw; the codes are its exit status.
enum ChildVerdict {
  REJECTED_UNSEARCHABLE = 0,
  CANNOT_DROP_PRIVILEGES = 1,
  CONTROL_FAILED = 2,
  ACCEPTED_UNSEARCHABLE = 3,
  WRONG_MESSAGE = 4,
};

TEST_F(WriteRootsTest, RejectsADirectoryUnderAnUnsearchableOne) {
  // Root bypasses search permission, so the check runs in a child that has
  // become an ordinary user first.
  const std::string inner = path("locked/inner");
  const RunOutcome child = run_in_child([&] {
    if (::geteuid() == 0 && !become_nobody()) return CANNOT_DROP_PRIVILEGES;
    const std::vector<WriteRoot> reachable = {path("dir")};
    if (!check_write_roots(reachable).ok()) return CONTROL_FAILED;
    const std::vector<WriteRoot> unreachable = {inner};
    const auto checked = check_write_roots(unreachable);
    if (checked.ok()) return ACCEPTED_UNSEARCHABLE;
    return checked.error().message == not_a_directory(inner) ? REJECTED_UNSEARCHABLE
                                                             : WRONG_MESSAGE;
  });
  ASSERT_EQ(child.signal, 0) << "child ended by signal " << child.signal;
  if (child.exit_status == CANNOT_DROP_PRIVILEGES) {
    GTEST_SKIP() << "cannot switch to uid " << NOBODY << " to lose the permission bypass";
  }
  EXPECT_NE(child.exit_status, CONTROL_FAILED)
      << "an ordinary user cannot even reach the fixture; the test proves nothing";
  EXPECT_EQ(child.exit_status, REJECTED_UNSEARCHABLE);
}

// The sockets a command may still reach are looked at like the roots: a
// socket, or a directory whose sockets are all allowed, after symbolic links.
TEST_F(WriteRootsTest, AcceptsSocketsAndDirectoriesAndReportsTheFirstOtherPath) {
  const std::string socket_path = path("proxy.sock");
  const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const UnixAddress address = unix_address(socket_path);
  ASSERT_EQ(::bind(listener.get(), address.get(), address.size), 0);
  ASSERT_EQ(::symlink(socket_path.c_str(), path("link-to-socket").c_str()), 0);
  const auto not_a_socket = [](const std::string& plain) {
    return "--allow-socket " + plain + " is not a socket or a directory";
  };

  struct Case {
    const char* name;
    std::vector<AllowedSocket> sockets;
    std::string message;   // empty: accepted
    int error_number = 0;  // of the stat; 0 when the path exists but is of the wrong kind
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"a socket, a link to it, a directory",
       {socket_path, path("link-to-socket"), path("dir")},
       ""},
      {"regular file", {socket_path, path("file")}, not_a_socket(path("file"))},
      {"missing path", {path("gone.sock")}, not_a_socket(path("gone.sock")), ENOENT},
      {"beneath a file", {path("file/s.sock")}, not_a_socket(path("file/s.sock")), ENOTDIR},
      {"dangling link", {path("dangling")}, not_a_socket(path("dangling")), ENOENT},
      {"device", {"/dev/null"}, not_a_socket("/dev/null")},
      {"only the first failure", {path("file"), path("gone")}, not_a_socket(path("file"))},
      {"shown in plain form", {path("gone\xFF")}, not_a_socket(path("gone\xEF\xBF\xBD")), ENOENT},
      {"embedded NUL",
       {socket_path + std::string(1, '\0') + "x"},
       not_a_socket(socket_path + std::string(1, '\0') + "x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_allowed_sockets(c.sockets);
    if (c.message.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().message;
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().message, c.message);
      EXPECT_EQ(checked.error().error_number, c.error_number);
    }
  }
}

}  // namespace
}  // namespace qls
