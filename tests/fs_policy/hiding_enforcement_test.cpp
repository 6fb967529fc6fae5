// SPDX-License-Identifier: Apache-2.0
// The folders on the way to hidden paths, read and turned into rules
// against a scripted kernel: what is opened and how, what each rule grants
// on each ABI, each way the reading can fail, and that every descriptor is
// closed on every path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fake_landlock_kernel.h"
#include "fs_policy/landlock_enforcement.h"

namespace qls {
namespace {

using testing::FakeLandlockKernel;
using Added = FakeLandlockKernel::AddedRule;
using Node = FakeLandlockKernel::Node;

// A home folder with a hidden folder, a hidden file, a sibling folder, a
// sibling file and a link, in a tree of its own.
void make_home(FakeLandlockKernel& kernel) {
  kernel.nodes = {};
  for (const char* folder : {"/", "/home", "/home/u", "/home/u/.ssh", "/home/u/proj", "/usr"}) {
    kernel.nodes[folder] = Node{};
  }
  for (const char* file : {"/home/u/.ssh/id", "/home/u/.netrc", "/home/u/notes"}) {
    kernel.nodes[file] = Node{.type = S_IFREG};
  }
  kernel.nodes["/home/u/link"] = Node{.type = S_IFLNK};
}

AccessPolicy hiding(std::vector<HiddenPath> hidden) {
  Visibility visibility;
  visibility.hidden = std::move(hidden);
  AccessPolicy policy = build_access_policy(SandboxMode::ReadOnly, {}, {}, {}, visibility);
  policy.rules.clear();  // the device rules: not what is looked at here
  return policy;
}

void expect_all_closed(const FakeLandlockKernel& kernel) {
  EXPECT_EQ(kernel.misuse, std::vector<std::string>{});
  EXPECT_EQ(kernel.fds_open(), 0U) << "descriptors left open";
}

TEST(HidingEnforcement, GrantsEachEntryOffTheWayAndListingToEachFolder) {
  struct Case {
    int abi;
    const char* level;
  };
  // Reading needs nothing newer than ABI 1: the level is what the other
  // rights make it.
  for (const Case c : {Case{1, "Partial"}, Case{7, "Full"}}) {
    SCOPED_TRACE("ABI " + std::to_string(c.abi));
    FakeLandlockKernel kernel;
    make_home(kernel);
    kernel.abi_answer = c.abi;
    const AccessPolicy policy = hiding({"/home/u/.ssh", "/home/u/.netrc"});
    {
      auto listings = read_hiding_listings(policy, kernel);
      ASSERT_TRUE(listings.ok()) << listings.error().message;
      // Each folder is opened once, from its parent, never by its whole path.
      EXPECT_EQ(std::vector<std::string>(kernel.calls.begin(), kernel.calls.begin() + 2),
                (std::vector<std::string>{"open_directory /", "read_directory /"}));
      EXPECT_EQ(kernel.fds_open(), 3U) << "one descriptor per folder, held";
      const auto applied = apply_access_policy(policy, kernel, listings.value());
      ASSERT_TRUE(applied.ok()) << applied.error().text;
      EXPECT_EQ(applied.value() == EnforcementLevel::Full ? "Full" : "Partial",
                std::string(c.level));
    }
    EXPECT_EQ(kernel.rules, (std::vector<Added>{
                                {"/", 0x8},
                                {"/usr", 0xD},
                                {"/home", 0x8},
                                {"/home/u", 0x8},
                                {"/home/u/notes", 0x5},
                                {"/home/u/proj", 0xD},
                            }));
    expect_all_closed(kernel);
  }
}

TEST(HidingEnforcement, ReportsWhatKeepsAPathFromBeingHidden) {
  struct Case {
    const char* name;
    void (*script)(FakeLandlockKernel&);
    bool refused;
    std::string message;
    int error_number;
  };
  const Case cases[] = {
      {"a folder on the way that is a symbolic link",
       [](FakeLandlockKernel& k) { k.nodes["/home"] = Node{.type = S_IFLNK}; }, true,
       "--hide passes through the symbolic link /home; the caller resolves hidden paths", 0},
      {"the hidden name itself a symbolic link",
       [](FakeLandlockKernel& k) { k.nodes["/home/u/.netrc"] = Node{.type = S_IFLNK}; }, true,
       "--hide passes through the symbolic link /home/u/.netrc; the caller resolves hidden paths",
       0},
      {"a link the listing does not name as one",
       [](FakeLandlockKernel& k) {
         k.nodes["/home/u/.netrc"] = Node{.type = S_IFLNK, .listed_unknown = true};
       },
       true,
       "--hide passes through the symbolic link /home/u/.netrc; the caller resolves hidden paths",
       0},
      {"a folder that cannot be opened",
       [](FakeLandlockKernel& k) { k.nodes["/home/u"].open_answer = -EACCES; }, false,
       "cannot list /home/u to hide what lies in it: Permission denied (os error 13)", EACCES},
      {"a folder that cannot be read",
       [](FakeLandlockKernel& k) { k.nodes["/home"].read_answer = -EIO; }, false,
       "cannot list /home to hide what lies in it: Input/output error (os error 5)", EIO},
      {"a file on the way",
       [](FakeLandlockKernel& k) { k.nodes["/home/u"] = Node{.type = S_IFREG}; }, false,
       "cannot list /home/u to hide what lies in it: Not a directory (os error 20)", ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLandlockKernel kernel;
    make_home(kernel);
    c.script(kernel);
    {
      const auto listings =
          read_hiding_listings(hiding({"/home/u/.ssh/id", "/home/u/.netrc"}), kernel);
      ASSERT_FALSE(listings.ok());
      EXPECT_EQ(listings.error().refused, c.refused);
      EXPECT_EQ(listings.error().message, c.message);
      EXPECT_EQ(listings.error().error_number, c.error_number);
    }
    EXPECT_EQ(kernel.landlock_calls(), 0) << "nothing confined before the paths are read";
    expect_all_closed(kernel);
  }
}

TEST(HidingEnforcement, AFolderThatDoesNotExistEndsTheWay) {
  FakeLandlockKernel kernel;
  make_home(kernel);
  const AccessPolicy policy = hiding({"/home/u/.aws/credentials"});
  {
    auto listings = read_hiding_listings(policy, kernel);
    ASSERT_TRUE(listings.ok()) << listings.error().message;
    ASSERT_TRUE(apply_access_policy(policy, kernel, listings.value()).ok());
  }
  // ~/.aws is looked for once, and its name left out of ~'s grants.
  EXPECT_EQ(std::count(kernel.calls.begin(), kernel.calls.end(), "open_directory /home/u/.aws"), 1);
  for (const Added& rule : kernel.rules) EXPECT_FALSE(rule.path.starts_with("/home/u/.aws"));
  EXPECT_NE(std::find(kernel.rules.begin(), kernel.rules.end(), Added{"/home/u/.ssh", 0xD}),
            kernel.rules.end());
  expect_all_closed(kernel);
}

TEST(HidingEnforcement, ClosesEveryDescriptorWhenARuleIsRefused) {
  for (const char* refused : {"/home/u", "/home/u/notes", "/usr"}) {
    SCOPED_TRACE(refused);
    FakeLandlockKernel kernel;
    make_home(kernel);
    kernel.refuse_rule_for = refused;
    const AccessPolicy policy = hiding({"/home/u/.ssh"});
    {
      auto listings = read_hiding_listings(policy, kernel);
      ASSERT_TRUE(listings.ok());
      const auto applied = apply_access_policy(policy, kernel, listings.value());
      ASSERT_FALSE(applied.ok());
      EXPECT_EQ(applied.error().text,
                "Landlock: failed to add a rule: Invalid argument (os error 22)");
      EXPECT_FALSE(kernel.restricted);
    }
    expect_all_closed(kernel);
  }
}

}  // namespace
}  // namespace qls
