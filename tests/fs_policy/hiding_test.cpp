// SPDX-License-Identifier: Apache-2.0
// Pure: which folders lie on the way to the hidden paths, and which entries
// of a folder's listing get which rights.
#include "fs_policy/hiding.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qls {
namespace {

TEST(PathWithin, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},    {"/a/b/c", "/a/b", true},  {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},     {"/anything", "/", true},  {"/", "/", true},
      {"/", "/a", false},        {"//a//b/", "/a/b", true}, {"/a/b", "/a/b/", true},
      {"/a/b-c", "/a/b", false}, {"/a/b/", "//a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
    EXPECT_EQ(path_within(c.path, c.folder), c.within);
  }
}

// A folder as the tests show it: path, parent's path ("" for none), names on the way.
struct Folder {
  std::string path;
  std::string parent;
  std::vector<std::string> on_the_way;
  friend bool operator==(const Folder&, const Folder&) = default;
};

// NOLINTNEXTLINE(readability-identifier-naming): the name GoogleTest looks for
void PrintTo(const Folder& folder, std::ostream* out) {
  *out << '{' << folder.path << " under " << (folder.parent.empty() ? "-" : folder.parent)
       << ", skipping";
  for (const std::string& name : folder.on_the_way) *out << ' ' << name;
  *out << '}';
}

std::vector<Folder> folders_of(const std::vector<HidingAncestor>& ancestors) {
  std::vector<Folder> folders;
  for (const HidingAncestor& ancestor : ancestors) {
    // Each folder is opened by its last name within its parent, or whole.
    const std::string parent = ancestor.parent == HidingAncestor::NO_PARENT
                                   ? std::string()
                                   : ancestors.at(ancestor.parent).path;
    if (!parent.empty()) {
      EXPECT_EQ(parent + (parent == "/" ? "" : "/") + ancestor.name, ancestor.path);
    }
    folders.push_back({ancestor.path, parent, ancestor.on_the_way});
  }
  return folders;
}

TEST(HidingAncestors, ListsEachFolderOnTheWayOnceParentsFirst) {
  struct Case {
    const char* name;
    std::vector<std::string> bases;
    std::vector<HiddenPath> hidden;
    std::vector<Folder> folders;
  };
  const Case cases[] = {
      {"one file two folders down",
       {"/"},
       {"/home/u/.netrc"},
       {{"/", "", {"home"}}, {"/home", "/", {"u"}}, {"/home/u", "/home", {".netrc"}}}},
      {"siblings share their folders, the names on the way add up",
       {"/"},
       {"/home/u/.ssh", "/home/u/.aws", "/home/u/.config/gh/hosts.yml", "/home/u/.ssh"},
       {{"/", "", {"home"}},
        {"/home", "/", {"u"}},
        {"/home/u", "/home", {".ssh", ".aws", ".config"}},
        {"/home/u/.config", "/home/u", {"gh"}},
        {"/home/u/.config/gh", "/home/u/.config", {"hosts.yml"}}}},
      {"a hidden path inside another adds nothing",
       {"/"},
       {"/h/.ssh/id", "/h/.ssh"},
       {{"/", "", {"h"}}, {"/h", "/", {".ssh"}}}},
      {"doubled and trailing slashes mean nothing",
       {"/"},
       {"//h//x/", "/h/x"},
       {{"/", "", {"h"}}, {"/h", "/", {"x"}}}},
      {"a name that only begins like another is another",
       {"/"},
       {"/a/b", "/a-b/c"},
       {{"/", "", {"a", "a-b"}}, {"/a", "/", {"b"}}, {"/a-b", "/", {"c"}}}},
      {"beneath a read directory, from there down",
       {"/srv/data"},
       {"/srv/data/keys/k", "/etc/shadow"},
       {{"/srv/data", "", {"keys"}}, {"/srv/data/keys", "/srv/data", {"k"}}}},
      {"nested read directories share the folders",
       {"/usr", "/usr/lib"},
       {"/usr/lib/x"},
       {{"/usr", "", {"lib"}}, {"/usr/lib", "/usr", {"x"}}}},
      {"the root of the tree hidden: no folder lies on the way", {"/"}, {"/"}, {}},
      {"a read directory that is hidden", {"/srv"}, {"/srv"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(folders_of(hiding_ancestors(c.bases, c.hidden)), c.folders);
  }
}

// linux_dirent64 records as getdents64 writes them: 8-byte aligned, the
// name NUL-terminated.
class Records {
 public:
  Records& add(const std::string& name, unsigned char type) {
    const std::size_t length = (19 + name.size() + 1 + 7) / 8 * 8;
    std::vector<char> record(length, '\0');
    const auto reclen = static_cast<unsigned short>(length);
    std::memcpy(record.data() + 16, &reclen, sizeof reclen);
    record[18] = static_cast<char>(type);
    std::memcpy(record.data() + 19, name.data(), name.size());
    bytes_.insert(bytes_.end(), record.begin(), record.end());
    return *this;
  }
  [[nodiscard]] const std::vector<char>& bytes() const { return bytes_; }

 private:
  std::vector<char> bytes_;
};

struct Entry {
  std::string name;
  unsigned char type;
  friend bool operator==(const Entry&, const Entry&) = default;
};

std::vector<Entry> entries_of(const std::vector<ListedEntry>& listing) {
  std::vector<Entry> entries;
  entries.reserve(listing.size());
  for (const ListedEntry& entry : listing) entries.push_back({std::string(entry.name), entry.type});
  return entries;
}

TEST(ParseListing, ReadsEveryWholeRecordButDotAndDotDot) {
  Records records;
  records.add(".", DT_DIR)
      .add("..", DT_DIR)
      .add(".ssh", DT_DIR)
      .add("a-name-longer-than-a-short-string", DT_REG)
      .add("link", DT_LNK);
  EXPECT_EQ(
      entries_of(parse_listing(records.bytes())),
      (std::vector<Entry>{
          {".ssh", DT_DIR}, {"a-name-longer-than-a-short-string", DT_REG}, {"link", DT_LNK}}));

  // Each name ends with its record's NUL, which the kernel layer passes on.
  for (const ListedEntry& entry : parse_listing(records.bytes())) {
    EXPECT_EQ(entry.name.data()[entry.name.size()], '\0');
  }

  // A record cut short, or one whose length says nothing, ends the listing.
  std::vector<char> cut = records.bytes();
  cut.resize(cut.size() - 4);
  EXPECT_EQ(entries_of(parse_listing(cut)).size(), 2U);
  std::vector<char> broken = Records().add("x", DT_REG).bytes();
  broken[16] = 0;
  broken[17] = 0;
  EXPECT_TRUE(parse_listing(broken).empty());
  EXPECT_TRUE(parse_listing({}).empty());
}

struct Granted {
  std::string name;
  std::uint64_t access;
  bool check_type;
  friend bool operator==(const Granted&, const Granted&) = default;
};

// NOLINTNEXTLINE(readability-identifier-naming): the name GoogleTest looks for
void PrintTo(const Granted& rule, std::ostream* out) {
  *out << '{' << rule.name << ", 0x" << std::hex << rule.access << std::dec
       << (rule.check_type ? ", look first}" : "}");
}

TEST(RulesHiding, GrantsEveryEntryButThoseOnTheWay) {
  Records home;
  home.add(".", DT_DIR)
      .add("..", DT_DIR)
      .add(".ssh", DT_DIR)
      .add("proj", DT_DIR)
      .add(".netrc", DT_REG)
      .add("notes", DT_REG)
      .add("fifo", DT_FIFO)
      .add("dotfile-link", DT_LNK)
      .add("odd", DT_UNKNOWN);
  const std::vector<ListedEntry> listing = parse_listing(home.bytes());

  struct Case {
    const char* name;
    std::vector<std::string> on_the_way;
    std::vector<Granted> rules;
  };
  // A folder may be read, listed and executed beneath; a file only read
  // and executed; what the listing does not name is looked at first; a
  // symbolic link gets nothing.
  const Case cases[] = {
      {"a folder and a file on the way",
       {".ssh", ".netrc"},
       {{"proj", 0xD, false}, {"notes", 0x5, false}, {"fifo", 0x5, false}, {"odd", 0xD, true}}},
      {"a name the folder does not hold (yet)",
       {"missing"},
       {{".ssh", 0xD, false},
        {"proj", 0xD, false},
        {".netrc", 0x5, false},
        {"notes", 0x5, false},
        {"fifo", 0x5, false},
        {"odd", 0xD, true}}},
      {"every entry on the way",
       {".ssh", "proj", ".netrc", "notes", "fifo", "dotfile-link", "odd"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Granted> granted;
    for (const EntryRule& rule : rules_hiding(listing, c.on_the_way)) {
      granted.push_back({std::string(rule.name), rule.allowed_access, rule.check_type});
    }
    EXPECT_EQ(granted, c.rules);
  }
}

TEST(LinkOnTheWay, FindsASymbolicLinkTheWayWouldPassThrough) {
  Records folder;
  folder.add("real", DT_DIR).add("link", DT_LNK).add("other-link", DT_LNK);
  const std::vector<ListedEntry> listing = parse_listing(folder.bytes());
  EXPECT_EQ(link_on_the_way(listing, std::vector<std::string>{"real", "link"}), "link");
  EXPECT_EQ(link_on_the_way(listing, std::vector<std::string>{"real", "missing"}), "");
}

}  // namespace
}  // namespace qls
