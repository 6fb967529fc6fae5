// SPDX-License-Identifier: Apache-2.0
#include "fake_landlock_kernel.h"

#include <dirent.h>
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace qls::testing {

// Plays the kernel's side of Landlock in memory, so that code which applies a policy can be tested
// without restricting the test process. Each call is logged in calls, and a broken calling rule
// goes to misuse while the call still carries on, so one run can gather several breaches. Paths
// are looked up in nodes, and descriptors live in open_, where an empty path marks the ruleset.
// Callers are expected to create the ruleset before adding rules, and to set no_new_privs before
// restricting themselves.
std::string hex(std::uint64_t mask) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(mask));
  return text;
}

// NOLINTNEXTLINE(readability-identifier-naming): the name GoogleTest looks for
void PrintTo(const FakeLandlockKernel::AddedRule& rule, std::ostream* out) {
  *out << '{' << rule.path << ", " << hex(rule.allowed_access) << '}';
}

FakeLandlockKernel::FakeLandlockKernel() {
  nodes["/"] = Node{};
  for (const std::string_view device : DEVICE_PATHS) {
    nodes[std::string(device)] = Node{.type = S_IFCHR};
  }
  // Assigned after the loop, so the default node stands even if DEVICE_PATHS also names this path.
  nodes["/dev/pts"] = Node{};
}

int FakeLandlockKernel::landlock_calls() const {
  int count = 0;
  for (const std::string& call : calls) {
    // Rules are matched by prefix because their entries carry a path and a mask. The log
    // "version", "open /", "add_rule / 0xd", "close /" counts as 2.
    if (call == "version" || call == "create_ruleset" || call.starts_with("add_rule") ||
        call == "restrict_self") {
      ++count;
    }
  }
  return count;
}

// Looks only at descriptors still open, so a log entry needing the path must be made before the
// descriptor is erased.
std::string FakeLandlockKernel::name_of(int fd) const {
  const auto found = open_.find(fd);
  if (found == open_.end()) return "closed fd " + std::to_string(fd);
  return found->second.path.empty() ? "ruleset" : found->second.path;
}

long FakeLandlockKernel::landlock_abi_version() {
  calls.emplace_back("version");
  return abi_answer;
}

long FakeLandlockKernel::landlock_create_ruleset(const landlock_ruleset_attr& attr,
                                                 std::size_t size, std::uint32_t flags) {
  calls.emplace_back("create_ruleset");
  if (size != sizeof attr || flags != 0) misuse.emplace_back("create_ruleset: size or flags");
  // Closing the ruleset doesn't reset ruleset_fd_, so creating another one after a close is
  // recorded too.
  if (ruleset_fd_ >= 0) misuse.emplace_back("create_ruleset: a second ruleset");
  // A refused call leaves no ruleset behind, and any later add_rule is then recorded as misuse.
  if (create_answer < 0) return create_answer;
  ruleset = attr;
  ruleset_fd_ = next_fd_++;
  open_[ruleset_fd_] = OpenFd{};
  return ruleset_fd_;
}

long FakeLandlockKernel::landlock_add_rule(int ruleset_fd, std::uint32_t rule_type,
                                           const landlock_path_beneath_attr& attr,
                                           std::uint32_t flags) {
  const std::uint64_t access = attr.allowed_access;
  const std::string path = name_of(attr.parent_fd);
  calls.push_back("add_rule " + path + " " + hex(access));
  if (ruleset_fd < 0 || ruleset_fd != ruleset_fd_ || !open_.contains(ruleset_fd)) {
    misuse.emplace_back("add_rule: not the open ruleset");
  }
  if (rule_type != LANDLOCK_RULE_PATH_BENEATH || flags != 0) {
    misuse.emplace_back("add_rule: rule type or flags");
  }
  const auto parent = open_.find(attr.parent_fd);
  // The ruleset's own descriptor is open but has no path, so it is caught here as well.
  if (parent == open_.end() || parent->second.path.empty()) {
    misuse.emplace_back("add_rule: parent is no open path");
  }
  // The kernel refuses an empty mask, rights it does not handle, and
  // directory rights on anything but a directory.
  if (access == 0 || !ruleset || (access & ~ruleset->handled_access_fs) != 0) {
    // With 0xFFFF handled, a rule asking for 0x10000 lands here, as does a rule asking for 0.
    misuse.push_back("add_rule: rights " + hex(access) + " for " + path);
  }
  if (const auto node = nodes.find(path);
      node != nodes.end() && node->second.type != S_IFDIR && (access & ~FS_FILE_SET) != 0) {
    misuse.push_back("add_rule: directory rights for the non-directory " + path);
  }
  // Decided after the checks, so a refused rule still appears in calls and misuse but not in
  // rules.
  if (path == refuse_rule_for) return refuse_rule_answer;
  rules.push_back({path, access});
  return 0;
}

long FakeLandlockKernel::landlock_restrict_self(int ruleset_fd, std::uint32_t flags) {
  calls.emplace_back("restrict_self");
  if (ruleset_fd < 0 || ruleset_fd != ruleset_fd_ || !open_.contains(ruleset_fd) || flags != 0) {
    misuse.emplace_back("restrict_self: not the open ruleset, or flags");
  }
  // Without CAP_SYS_ADMIN the kernel demands no_new_privs first.
  if (!no_new_privs) misuse.emplace_back("restrict_self: before no_new_privs");
  if (restrict_answer < 0) return restrict_answer;
  restricted = true;
  return 0;
}

long FakeLandlockKernel::set_no_new_privs() {
  calls.emplace_back("set_no_new_privs");
  // Failing leaves the flag unset, so going on to restrict_self regardless is recorded as misuse.
  if (set_no_new_privs_answer < 0) return set_no_new_privs_answer;
  no_new_privs = true;
  return 0;
}

long FakeLandlockKernel::get_no_new_privs() {
  calls.emplace_back("get_no_new_privs");
  // Independent of the flag, so a test can make the kernel report something other than what was
  // set.
  return get_no_new_privs_answer;
}

long FakeLandlockKernel::stat(const char* path, struct stat& status) {
  calls.push_back(std::string("stat ") + path);
  const auto node = nodes.find(path);
  if (node == nodes.end()) return -ENOENT;
  status = {};
  status.st_mode = node->second.type | 0755;
  return 0;
}

long FakeLandlockKernel::open_path(const char* path) {
  calls.push_back(std::string("open ") + path);
  const auto node = nodes.find(path);
  if (node == nodes.end()) return -ENOENT;
  if (node->second.open_answer < 0) return node->second.open_answer;
  return open_fd(path);
}

long FakeLandlockKernel::fstat(int fd, struct stat& status) {
  calls.push_back("fstat " + name_of(fd));
  const auto open_fd = open_.find(fd);
  if (open_fd == open_.end()) return -EBADF;
  const Node& node = nodes.at(open_fd->second.path);
  // The count belongs to the descriptor: its first fstat gets first_fstat, every later one
  // second_fstat, and opening the path again starts over.
  const long answer = ++open_fd->second.fstats == 1 ? node.first_fstat : node.second_fstat;
  if (answer < 0) {
    // Code that reads the record after a failure would see a non-directory.
    status.st_mode = S_IFSOCK;
    return answer;
  }
  status = {};
  status.st_mode = node.type | 0755;
  return 0;
}

void FakeLandlockKernel::close(int fd) {
  // Logged before the erase, while the path can still be found. Descriptor numbers only count up
  // and aren't reused, so a second close can't hit a newer descriptor and is recorded.
  calls.push_back("close " + name_of(fd));
  if (open_.erase(fd) == 0) misuse.push_back("close of fd " + std::to_string(fd) + ", not open");
}

std::string FakeLandlockKernel::beneath(int dir_fd, const char* name) const {
  if (dir_fd == AT_FDCWD) return name;
  const std::string folder = name_of(dir_fd);
  return folder + (folder == "/" ? "" : "/") + name;
}

int FakeLandlockKernel::open_fd(const std::string& path) {
  const int fd = next_fd_++;
  open_[fd] = OpenFd{.path = path};
  std::size_t path_fds = 0;
  for (const auto& [number, open_fd] : open_) path_fds += open_fd.path.empty() ? 0 : 1;
  if (path_fds > most_path_fds_open) most_path_fds_open = path_fds;
  return fd;
}

std::vector<char> FakeLandlockKernel::records_of(const std::string& folder) const {
  std::vector<char> records;
  const std::string prefix = folder == "/" ? "/" : folder + "/";
  for (const auto& [path, node] : nodes) {
    if (path == folder || !path.starts_with(prefix)) continue;
    const std::string name = path.substr(prefix.size());
    if (name.find('/') != std::string::npos) continue;
    unsigned char type = DT_REG;
    if (node.type == S_IFDIR) type = DT_DIR;
    if (node.type == S_IFLNK) type = DT_LNK;
    if (node.type == S_IFCHR) type = DT_CHR;
    if (node.listed_unknown) type = DT_UNKNOWN;
    // A linux_dirent64 record: 8-byte aligned, the name NUL-terminated.
    const std::size_t length = (19 + name.size() + 1 + 7) / 8 * 8;
    const std::size_t at = records.size();
    records.resize(at + length, '\0');
    const auto reclen = static_cast<unsigned short>(length);
    std::memcpy(records.data() + at + 16, &reclen, sizeof reclen);
    records[at + 18] = static_cast<char>(type);
    std::memcpy(records.data() + at + 19, name.data(), name.size());
  }
  return records;
}

long FakeLandlockKernel::open_directory(int dir_fd, const char* path) {
  const std::string full = beneath(dir_fd, path);
  calls.push_back("open_directory " + full);
  if (dir_fd != AT_FDCWD && !open_.contains(dir_fd)) misuse.emplace_back("open_directory: bad fd");
  const auto node = nodes.find(full);
  if (node == nodes.end()) return -ENOENT;
  if (node->second.type == S_IFLNK) return -ELOOP;
  if (node->second.type != S_IFDIR) return -ENOTDIR;
  if (node->second.open_answer < 0) return node->second.open_answer;
  return open_fd(full);
}

long FakeLandlockKernel::open_entry(int dir_fd, const char* name) {
  const std::string full = beneath(dir_fd, name);
  calls.push_back("open_entry " + full);
  const auto node = nodes.find(full);
  if (node == nodes.end()) return -ENOENT;
  if (node->second.open_answer < 0) return node->second.open_answer;
  return open_fd(full);
}

long FakeLandlockKernel::read_directory(int fd, char* buffer, std::size_t size) {
  const auto open_fd = open_.find(fd);
  if (open_fd == open_.end()) {
    misuse.emplace_back("read_directory: not open");
    return -EBADF;
  }
  calls.push_back("read_directory " + open_fd->second.path);
  const Node& node = nodes.at(open_fd->second.path);
  if (node.read_answer < 0) return node.read_answer;
  if (open_fd->second.read) return 0;
  const std::vector<char> records = records_of(open_fd->second.path);
  if (records.size() > size) {
    misuse.emplace_back("read_directory: the fake's listing does not fit");
    return -EINVAL;
  }
  std::memcpy(buffer, records.data(), records.size());
  open_fd->second.read = true;
  return static_cast<long>(records.size());
}

long FakeLandlockKernel::stat_entry(int dir_fd, const char* name, struct stat& status) {
  const std::string full = beneath(dir_fd, name);
  calls.push_back("stat_entry " + full);
  const auto node = nodes.find(full);
  if (node == nodes.end()) return -ENOENT;
  status = {};
  status.st_mode = node->second.type | 0755;
  return 0;
}

}  // namespace qls::testing
