// SPDX-License-Identifier: Apache-2.0
// A scripted stand-in for the kernel behind LandlockKernel: it answers as the
// test says, writes down every call, and notes each call the real kernel
// would refuse or that would leak a descriptor.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fs_policy/landlock_kernel.h"

namespace qls::testing {

class FakeLandlockKernel final : public LandlockKernel {
 public:
  // One file that exists.
  struct Node {
    mode_t type = S_IFDIR;
    long open_answer = 0;         // -errno makes open_path fail
    long first_fstat = 0;         // -errno makes the first fstat of a descriptor on it fail
    long second_fstat = 0;        // likewise for the second and every later one
    long read_answer = 0;         // -errno makes reading the folder fail
    bool listed_unknown = false;  // its parent's listing gives DT_UNKNOWN for it
  };

  struct AddedRule {
    std::string path;
    std::uint64_t allowed_access;
    friend bool operator==(const AddedRule&, const AddedRule&) = default;
  };

  // "/" and "/dev/pts" as directories, the other device paths as character devices.
  FakeLandlockKernel();

  // --- the script ---
  long abi_answer = 7;                // what the version query answers
  long create_answer = 0;             // -errno makes landlock_create_ruleset fail
  std::string refuse_rule_for;        // landlock_add_rule fails for this path...
  long refuse_rule_answer = -EINVAL;  // ...with this answer
  long restrict_answer = 0;           // -errno makes landlock_restrict_self fail
  long set_no_new_privs_answer = 0;
  long get_no_new_privs_answer = 0;
  std::map<std::string, Node> nodes;  // every path that exists

  // --- what was seen ---
  std::vector<std::string> calls;  // e.g. "open /dev/null", "add_rule /dev/null 0xc007"
  std::optional<landlock_ruleset_attr> ruleset;  // as handed to landlock_create_ruleset
  std::vector<AddedRule> rules;
  bool no_new_privs = false;
  bool restricted = false;
  std::size_t most_path_fds_open = 0;
  std::vector<std::string> misuse;  // calls the real kernel would refuse, bad closes

  [[nodiscard]] int landlock_calls() const;
  [[nodiscard]] std::size_t fds_open() const { return open_.size(); }

  long landlock_abi_version() override;
  long landlock_create_ruleset(const landlock_ruleset_attr& attr, std::size_t size,
                               std::uint32_t flags) override;
  long landlock_add_rule(int ruleset_fd, std::uint32_t rule_type,
                         const landlock_path_beneath_attr& attr, std::uint32_t flags) override;
  long landlock_restrict_self(int ruleset_fd, std::uint32_t flags) override;
  long set_no_new_privs() override;
  long get_no_new_privs() override;
  long stat(const char* path, struct stat& status) override;
  long open_path(const char* path) override;
  long fstat(int fd, struct stat& status) override;
  // A folder lists the nodes whose path is the folder's and one more name,
  // in the order of their paths, each with the type its node has.
  long open_directory(int dir_fd, const char* path) override;
  long open_entry(int dir_fd, const char* name) override;
  long read_directory(int fd, char* buffer, std::size_t size) override;
  long stat_entry(int dir_fd, const char* name, struct stat& status) override;
  void close(int fd) override;

 private:
  struct OpenFd {
    std::string path;  // empty for the ruleset
    int fstats = 0;
    bool read = false;  // a folder whose records were handed out
  };
  [[nodiscard]] std::string name_of(int fd) const;
  [[nodiscard]] std::string beneath(int dir_fd, const char* name) const;
  int open_fd(const std::string& path);
  [[nodiscard]] std::vector<char> records_of(const std::string& folder) const;

  std::map<int, OpenFd> open_;
  int next_fd_ = 10;
  int ruleset_fd_ = -1;
};

// A rights mask as the call log shows it.
std::string hex(std::uint64_t mask);

// NOLINTNEXTLINE(readability-identifier-naming): the name GoogleTest looks for
void PrintTo(const FakeLandlockKernel::AddedRule& rule, std::ostream* out);

}  // namespace qls::testing
