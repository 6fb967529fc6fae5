// SPDX-License-Identifier: Apache-2.0
// apply_access_policy against a scripted kernel: the calls it makes, the
// rights it hands over on each ABI, and each way it can fail.
#include "fs_policy/landlock_enforcement.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "fake_landlock_kernel.h"

namespace qls {
namespace {

using testing::FakeLandlockKernel;
using testing::hex;
using Added = FakeLandlockKernel::AddedRule;

// Runs the policy step against a fake kernel that answers from a script and records what reaches
// it. Most tests set answers or path nodes on a fresh FakeLandlockKernel, call
// apply_access_policy, and turn the Result into text with outcome() so that levels and failures
// compare as strings. They then check the recorded calls, ruleset, rules and flags, and finish
// with expect_sound_use for descriptor hygiene. Smaller tables cover level_kept, merge_enforcement
// and the version query by themselves. The masks are written as plain numbers, so a changed right
// or a changed order of base rules shows up in several tables at once.
constexpr const char* NOT_ENFORCED = "Landlock did not enforce the ruleset on this kernel";

// "Full", "Partial", "Unenforced", or the failure text.
std::string outcome(const Result<EnforcementLevel, ConfineError>& result) {
  // The error is taken first, so value() is read only from a result that is ok.
  if (!result.ok()) return result.error().text;
  switch (result.value()) {
    case EnforcementLevel::Full:
      return "Full";
    case EnforcementLevel::Partial:
      return "Partial";
    case EnforcementLevel::Unenforced:
      return "Unenforced";
  }
  // Reached only by a value outside the three enumerators. The switch has no default, so a
  // compiler that warns about unhandled enumerators can point here when a level is added.
  return "?";
}

// The number at the end of "... (os error N)", 0 for a text without one: a
// failure must carry the same error it shows.
int shown_error_number(const std::string& text) {
  // rfind takes the last match, so the number at the end counts even if the text held the phrase
  // earlier. "(os error " is 10 characters long, and stoi stops at the closing bracket: "... (os
  // error 12)" gives 12. NOT_ENFORCED has no such part and gives 0, which makes 0 the error number
  // expected for it.
  const std::string::size_type at = text.rfind("(os error ");
  return at == std::string::npos ? 0 : std::stoi(text.substr(at + 10));
}

// Whatever the outcome: nothing the kernel would refuse, every descriptor
// closed, never two path descriptors open together.
void expect_sound_use(const FakeLandlockKernel& kernel) {
  // Compared with an empty vector rather than asked whether it is empty, so that a failing test
  // prints the recorded entries.
  EXPECT_EQ(kernel.misuse, std::vector<std::string>{});
  EXPECT_EQ(kernel.fds_open(), 0U) << "descriptors left open";
  EXPECT_LE(kernel.most_path_fds_open, 1U);
}

// The newest calls, oldest of them first. The count is cut to the number recorded, because
// stepping back past begin() would be undefined; a shorter list then simply fails the comparison.
std::vector<std::string> last_calls(const FakeLandlockKernel& kernel, std::size_t count) {
  const auto& calls = kernel.calls;
  return {calls.end() - static_cast<std::ptrdiff_t>(std::min(count, calls.size())), calls.end()};
}

// Sets the rules alone. The handled masks keep the defaults of AccessPolicy, so a test that needs
// other masks must assign them afterwards.
AccessPolicy policy_of(std::vector<PathRule> rules) {
  AccessPolicy policy;
  policy.rules = std::move(rules);
  return policy;
}

// The level converts to a successful Result, so outcome() names it too. Comparing names makes a
// failure print "Partial" rather than a bare enumerator value.
std::string name_of(EnforcementLevel level) { return outcome(level); }

// Compares the mask that was asked for with the mask that was left: 0xFFFF cut to 0x7FFF lost one
// bit and is Partial, while 0x8000 cut to 0 lost everything and is Unenforced.
TEST(EnforcementLevel, OfOneRequestIsWhatItKept) {
  struct Case {
    const char* name;
    std::uint64_t requested;
    std::uint64_t kept;
    EnforcementLevel level;
  };
  const Case cases[] = {
      {"everything kept", 0xFFFF, 0xFFFF, EnforcementLevel::Full},
      {"some dropped", 0xFFFF, 0x7FFF, EnforcementLevel::Partial},
      {"all dropped", 0x8000, 0, EnforcementLevel::Unenforced},
      // A rule without rights cannot be added, so it is dropped, not kept.
      {"nothing asked, nothing kept", 0, 0, EnforcementLevel::Unenforced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name_of(level_kept(c.requested, c.kept)), name_of(c.level));
  }
}

// The table holds all nine pairs, because the merge is not symmetric. Full followed by Unenforced
// gives Partial, since something earlier did take effect, but Unenforced followed by Full stays
// Unenforced. Swapping the arguments at a call would therefore change the result.
TEST(EnforcementLevel, StaysFullOnlyWhileEveryStepIsAndNeverLeavesUnenforced) {
  constexpr EnforcementLevel FULL = EnforcementLevel::Full;
  constexpr EnforcementLevel PARTIAL = EnforcementLevel::Partial;
  constexpr EnforcementLevel NONE = EnforcementLevel::Unenforced;
  struct Case {
    EnforcementLevel so_far;
    EnforcementLevel step;
    EnforcementLevel merged;
  };
  const Case cases[] = {
      {FULL, FULL, FULL},       {FULL, PARTIAL, PARTIAL},    {FULL, NONE, PARTIAL},
      {PARTIAL, FULL, PARTIAL}, {PARTIAL, PARTIAL, PARTIAL}, {PARTIAL, NONE, PARTIAL},
      {NONE, FULL, NONE},       {NONE, PARTIAL, NONE},       {NONE, NONE, NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name_of(c.so_far) + " then " + name_of(c.step));
    EXPECT_EQ(name_of(merge_enforcement(c.so_far, c.step)), name_of(c.merged));
  }
}

// Pins the complete sequence for four rules: a directory, a device that exists, a device that is
// missing and a writable directory. Only the rules whose last field is true are looked up with
// stat before they are opened.
TEST(ApplyAccessPolicy, MakesItsCallsInOrder) {
  FakeLandlockKernel kernel;
  // With its node gone, the rule ends after "stat /dev/tty": the next call in the list is already
  // "open /w", and the outcome is still Full.
  kernel.nodes.erase("/dev/tty");
  // A default Node behaves as a directory that can be opened, which is why /w keeps all of 0xffff
  // below while /dev/null is cut to 0xc007.
  kernel.nodes["/w"] = {};
  const AccessPolicy policy = policy_of({
      {"/", FS_READ_SET, false},
      {"/dev/null", FS_FULL_SET, true},
      {"/dev/tty", FS_FULL_SET, true},
      {"/w", FS_FULL_SET, false},
  });

  EXPECT_EQ(outcome(apply_access_policy(policy, kernel)), "Full");

  // Each path is examined twice: once to fit the rights to the kind of file, and again just before
  // the rule is added. Its descriptor is closed before the next path is opened. no_new_privs has
  // to come before restrict_self, because the kernel refuses an unprivileged thread that lacks the
  // flag.
  const std::vector<std::string> expected = {
      "version",         "create_ruleset",     "open /",          "fstat /",
      "fstat /",         "add_rule / 0xd",     "close /",         "stat /dev/null",
      "open /dev/null",  "fstat /dev/null",    "fstat /dev/null", "add_rule /dev/null 0xc007",
      "close /dev/null", "stat /dev/tty",      "open /w",         "fstat /w",
      "fstat /w",        "add_rule /w 0xffff", "close /w",        "set_no_new_privs",
      "restrict_self",   "close ruleset",
  };
  EXPECT_EQ(kernel.calls, expected);
  // An assertion that ends the test, since the lines below read through the optional and that is
  // undefined when it is empty.
  ASSERT_TRUE(kernel.ruleset.has_value());
  EXPECT_EQ(kernel.ruleset->handled_access_fs, 0xFFFFU);
  // 0x3 is TCP bind and TCP connect. The two UDP bits, 0xC, join them only from ABI 10 on.
  EXPECT_EQ(kernel.ruleset->handled_access_net, 0x3U);
  EXPECT_EQ(kernel.ruleset->scoped, 0U);
  EXPECT_TRUE(kernel.no_new_privs);
  EXPECT_TRUE(kernel.restricted);
  expect_sound_use(kernel);
}

// Each row breaks one step and gives the text, the tail of the call list and the state of the
// flag. The tail is what proves that the step stopped: after a ruleset has been made it ends in
// "close ruleset", and without Landlock there is no ruleset to close.
TEST(ApplyAccessPolicy, ReportsEachFailureAndStopsThere) {
  struct Case {
    const char* name;
    // Sets the answers before the run. Failures are written as the kernel returns them, as a
    // negative errno.
    std::function<void(FakeLandlockKernel&)> script;
    std::string outcome;
    std::vector<std::string> last_calls;  // nothing may follow these
    // Whether the flag was already set when the step gave up. It is true for a failing
    // restrict_self, and also where Landlock is absent but the flag could be set, so an unenforced
    // result can still leave the process with no_new_privs.
    bool no_new_privs;
  };
  const Case cases[] = {
      {"the ruleset cannot be created",
       [](FakeLandlockKernel& k) { k.create_answer = -ENOMEM; },
       "Landlock: failed to create a ruleset: Cannot allocate memory (os error 12)",
       {"version", "create_ruleset"},
       false},
      {"a rule is refused",
       [](FakeLandlockKernel& k) { k.refuse_rule_for = "/dev/null"; },
       "Landlock: failed to add a rule: Invalid argument (os error 22)",
       {"add_rule /dev/null 0xc006", "close /dev/null", "close ruleset"},
       false},
      {"the check before adding fails",
       [](FakeLandlockKernel& k) { k.nodes["/dev/zero"].second_fstat = -EIO; },
       "Landlock: failed to check file descriptor type: Input/output error (os error 5)",
       {"fstat /dev/zero", "fstat /dev/zero", "close /dev/zero", "close ruleset"},
       false},
      {"no_new_privs fails, the flag reads 0",
       [](FakeLandlockKernel& k) { k.set_no_new_privs_answer = -EPERM; },
       "Landlock: failed to set no_new_privs: Operation not permitted (os error 1)",
       {"set_no_new_privs", "get_no_new_privs", "close ruleset"},
       false},
      {"no_new_privs fails, the flag reads 1",
       [](FakeLandlockKernel& k) {
         // The flag already reads 1, yet the failed call is still reported: reading the flag back
         // does not excuse the failure to set it.
         k.set_no_new_privs_answer = -EPERM;
         k.get_no_new_privs_answer = 1;
       },
       "Landlock: failed to set no_new_privs: Operation not permitted (os error 1)",
       {"set_no_new_privs", "get_no_new_privs", "close ruleset"},
       false},
      {"no_new_privs unknown to a kernel that made a ruleset",
       [](FakeLandlockKernel& k) {
         // EINVAL on reading means the kernel does not know the flag. As this kernel did make a
         // ruleset, that is no excuse either, and the error of the set call is the one reported.
         k.set_no_new_privs_answer = -EPERM;
         k.get_no_new_privs_answer = -EINVAL;
       },
       "Landlock: failed to set no_new_privs: Operation not permitted (os error 1)",
       {"set_no_new_privs", "get_no_new_privs", "close ruleset"},
       false},
      {"no Landlock, no_new_privs fails, the flag reads 0",
       [](FakeLandlockKernel& k) {
         // The missing Landlock does not hide the other failure. The flag can be read, so the
         // kernel knows it, and the no_new_privs error is reported in place of NOT_ENFORCED.
         k.abi_answer = 0;
         k.set_no_new_privs_answer = -EPERM;
       },
       "Landlock: failed to set no_new_privs: Operation not permitted (os error 1)",
       {"close /dev/pts", "set_no_new_privs", "get_no_new_privs"},
       false},
      {"no Landlock, no_new_privs fails, the flag reads 1",
       [](FakeLandlockKernel& k) {
         k.abi_answer = 0;
         k.set_no_new_privs_answer = -EPERM;
         k.get_no_new_privs_answer = 1;
       },
       "Landlock: failed to set no_new_privs: Operation not permitted (os error 1)",
       {"close /dev/pts", "set_no_new_privs", "get_no_new_privs"},
       false},
      {"no Landlock and no such flag",
       [](FakeLandlockKernel& k) {
         // The one combination in which a failed set call is passed over: no ruleset was made and
         // reading the flag fails with EINVAL as well. The result is then NOT_ENFORCED, with error
         // number 0.
         k.abi_answer = 0;
         k.set_no_new_privs_answer = -EINVAL;
         k.get_no_new_privs_answer = -EINVAL;
       },
       NOT_ENFORCED,
       {"close /dev/pts", "set_no_new_privs", "get_no_new_privs"},
       false},
      {"restricting fails",
       [](FakeLandlockKernel& k) { k.restrict_answer = -E2BIG; },
       "Landlock: failed to restrict the calling thread: Argument list too long (os error 7)",
       {"set_no_new_privs", "restrict_self", "close ruleset"},
       true},
      {"the query in the step finds no Landlock",
       [](FakeLandlockKernel& k) { k.abi_answer = 0; },
       NOT_ENFORCED,
       {"close /dev/pts", "set_no_new_privs"},
       true},
      {"the query in the step fails",
       [](FakeLandlockKernel& k) { k.abi_answer = -EOPNOTSUPP; },
       NOT_ENFORCED,
       {"close /dev/pts", "set_no_new_privs"},
       true},
  };
  // Without write roots the last rule is /dev/pts, so its close is the last path call before
  // no_new_privs. It shows up at ABI 0 as well, because the paths are opened and closed even when
  // there is no ruleset to add them to.
  const AccessPolicy policy = build_access_policy(SandboxMode::ReadOnly, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLandlockKernel kernel;
    c.script(kernel);

    const Result<EnforcementLevel, ConfineError> applied = apply_access_policy(policy, kernel);
    EXPECT_EQ(outcome(applied), c.outcome);
    // Ends the test on an unexpected success, because error() is read next.
    ASSERT_FALSE(applied.ok());
    // The number carried in the error must equal the one shown in its text, for example 22 for a
    // refused rule.
    EXPECT_EQ(applied.error().error_number, shown_error_number(c.outcome));

    EXPECT_EQ(last_calls(kernel, c.last_calls.size()), c.last_calls);
    EXPECT_EQ(kernel.no_new_privs, c.no_new_privs);
    EXPECT_FALSE(kernel.restricted);
    // Covers both forms of absence, the answer 0 and a negative errno. Creating a ruleset, adding
    // a rule or restricting would raise the count above the single version query.
    if (kernel.abi_answer <= 0) {
      EXPECT_EQ(kernel.landlock_calls(), 1) << "only the version query may reach Landlock";
    }
    expect_sound_use(kernel);
  }
}

// A path can drop out in three ways: a device that does not exist, a node whose open fails, and a
// write root that was never there. None of them lowers the level, so the outcome stays Full with
// fewer rules.
TEST(ApplyAccessPolicy, DropsPathsThatAreMissingOrCannotBeOpened) {
  FakeLandlockKernel kernel;
  kernel.nodes.erase("/dev/tty");
  // This node exists, so it passes the stat and fails at the open. /dev/tty fails one step
  // earlier.
  kernel.nodes["/dev/ptmx"].open_answer = -EACCES;
  kernel.nodes["/w"] = {};
  kernel.nodes["/locked"] = {.open_answer = -EPERM};
  const std::vector<WriteRoot> roots = {"/removed", "/locked", "/w"};

  EXPECT_EQ(
      outcome(apply_access_policy(build_access_policy(SandboxMode::WorkspaceWrite, roots), kernel)),
      "Full");

  // The order is that of the policy, with the dropped paths left out. 0xF7BF is 0xFFFF without
  // 0x40 and 0x800, the rights to make character and block device nodes.
  const std::vector<Added> expected = {
      {"/", 0xD},
      {"/dev/null", 0xC006},
      {"/dev/zero", 0xC006},
      {"/dev/full", 0xC006},
      {"/dev/random", 0xC006},
      {"/dev/urandom", 0xC006},
      {"/dev/pts", 0xC00E},
      {"/w", 0xF7BF},
  };
  EXPECT_EQ(kernel.rules, expected);
  // A device that is not there is never opened; one that cannot be opened is
  // never examined.
  for (const std::string& call : kernel.calls) {
    EXPECT_NE(call, "open /dev/tty");
    EXPECT_NE(call, "fstat /dev/ptmx");
  }
  EXPECT_TRUE(kernel.restricted);
  expect_sound_use(kernel);
}

// The kernel refuses a rule that gives directory rights to something else, so these must be
// removed first. What is left for a file is execute, write, read, truncate and device ioctl: 0x1 +
// 0x2 + 0x4 + 0x4000 + 0x8000 = 0xC007. A read request of 0xD loses only read-directory, 0x8, and
// becomes 0x5. Trimming at the first fstat counts as Full, because the request itself is corrected
// before anything is compared.
TEST(ApplyAccessPolicy, KeepsOnlyFileRightsForWhatIsNoDirectory) {
  struct Case {
    const char* name;
    // first_fstat and second_fstat script the two examinations separately. A failing first one is
    // tolerated and leaves the request untrimmed, whereas a failing second one ends the step, as
    // the failure table above shows.
    FakeLandlockKernel::Node node;
    std::uint64_t requested;
    std::uint64_t added;
    const char* outcome;
  };
  const Case cases[] = {
      {"a file asking for every right", {.type = S_IFREG}, FS_FULL_SET, 0xC007, "Full"},
      {"a file asking to read", {.type = S_IFREG}, FS_READ_SET, 0x5, "Full"},
      {"a socket asking for every right", {.type = S_IFSOCK}, FS_FULL_SET, 0xC007, "Full"},
      {"a directory examined only as it is added",
       {.type = S_IFDIR, .first_fstat = -EIO},
       FS_FULL_SET,
       0xFFFF,
       "Full"},
      // The trimming happens only at the last check, so a right was asked for
      // that the rule does not get.
      {"a file examined only as it is added",
       {.type = S_IFREG, .first_fstat = -EIO},
       FS_FULL_SET,
       0xC007,
       "Partial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLandlockKernel kernel;
    kernel.nodes["/target"] = c.node;

    EXPECT_EQ(outcome(apply_access_policy(policy_of({{"/target", c.requested, false}}), kernel)),
              c.outcome);
    EXPECT_EQ(kernel.rules, (std::vector<Added>{{"/target", c.added}}));
    expect_sound_use(kernel);
  }
}

// A rule whose mask is empty after trimming is skipped rather than handed to the kernel. Truncate,
// 0x4000, is unknown at ABI 2, so nothing of the request remains. The ruleset itself still
// applies, which makes the outcome Partial and not Unenforced.
TEST(ApplyAccessPolicy, DropsARuleWhoseRightsTheKernelDoesNotKnow) {
  struct Case {
    const char* name;
    long abi;
    std::uint64_t requested;
    const char* outcome;
  };
  const Case cases[] = {
      {"truncate before ABI 3", 2, LANDLOCK_ACCESS_FS_TRUNCATE, "Partial"},
      {"device ioctls before ABI 5", 4, LANDLOCK_ACCESS_FS_IOCTL_DEV, "Partial"},
      {"anything without Landlock", 0, FS_READ_SET, NOT_ENFORCED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLandlockKernel kernel;
    kernel.abi_answer = c.abi;
    kernel.nodes["/dir"] = {};
    AccessPolicy policy = policy_of({{"/dir", c.requested, false}});
    // Some handled right must be known, or there is no ruleset at all.
    policy.handled_access_fs = c.requested | FS_READ_SET;
    // Network rights are unknown before ABI 4 and would lower the level by themselves; without
    // them Partial can come only from the file rights.
    policy.handled_access_net = 0;

    EXPECT_EQ(outcome(apply_access_policy(policy, kernel)), c.outcome);
    EXPECT_EQ(kernel.rules, std::vector<Added>{});
    expect_sound_use(kernel);
  }
}

// Each rule's mask is the policy's mask cut to what the ABI knows. A writable directory asks for
// 0xF7BF, which becomes 0xF7BF & 0x1FFF = 0x17BF at ABI 1 and 0x77BF at ABI 3. Device ioctls,
// 0x8000, arrive with ABI 5, and from there on the level is Full. ABI 12 gives the same masks as
// ABI 10, so a higher number adds nothing unknown.
TEST(ApplyAccessPolicy, TrimsTheRightsForEachAbi) {
  struct Case {
    long abi;
    std::uint64_t handled_fs;  // 0: no ruleset at all
    std::uint64_t handled_net;
    std::uint64_t root_rights;        // "/"
    std::uint64_t device_rights;      // the character devices
    std::uint64_t pts_rights;         // "/dev/pts": no nodes made, removed or moved beneath it
    std::uint64_t write_dir_rights;   // a write root that is a directory: no device nodes
    std::uint64_t write_file_rights;  // a write root that is a file
    const char* outcome;
  };
  // UDP is handled from ABI 10 on; its absence before leaves the level alone.
  // clang-format off
  const Case cases[] = {
      {0,  0,      0,   0,   0,      0,      0,      0,      NOT_ENFORCED},
      {1,  0x1FFF, 0,   0xD, 0x6,    0xE,    0x17BF, 0x7,    "Partial"},
      {2,  0x3FFF, 0,   0xD, 0x6,    0xE,    0x37BF, 0x7,    "Partial"},
      {3,  0x7FFF, 0,   0xD, 0x4006, 0x400E, 0x77BF, 0x4007, "Partial"},
      {4,  0x7FFF, 0x3, 0xD, 0x4006, 0x400E, 0x77BF, 0x4007, "Partial"},
      {5,  0xFFFF, 0x3, 0xD, 0xC006, 0xC00E, 0xF7BF, 0xC007, "Full"},
      {6,  0xFFFF, 0x3, 0xD, 0xC006, 0xC00E, 0xF7BF, 0xC007, "Full"},
      {7,  0xFFFF, 0x3, 0xD, 0xC006, 0xC00E, 0xF7BF, 0xC007, "Full"},
      {9,  0xFFFF, 0x3, 0xD, 0xC006, 0xC00E, 0xF7BF, 0xC007, "Full"},
      {10, 0xFFFF, 0xF, 0xD, 0xC006, 0xC00E, 0xF7BF, 0xC007, "Full"},
      {12, 0xFFFF, 0xF, 0xD, 0xC006, 0xC00E, 0xF7BF, 0xC007, "Full"},
  };
  // clang-format on
  const std::vector<WriteRoot> roots = {"/work", "/notes.txt"};
  // One policy serves all rows; the differences between them come from the kernel's answer alone.
  const AccessPolicy policy = build_access_policy(SandboxMode::WorkspaceWrite, roots);
  for (const Case& c : cases) {
    SCOPED_TRACE("ABI " + std::to_string(c.abi));
    FakeLandlockKernel kernel;
    kernel.abi_answer = c.abi;
    kernel.nodes["/work"] = {};
    // A regular file as a write root gets 0xC007 at most: the directory rights in the request are
    // removed by the file's type, whatever the ABI.
    kernel.nodes["/notes.txt"] = {.type = S_IFREG};

    EXPECT_EQ(outcome(apply_access_policy(policy, kernel)), c.outcome);

    // At ABI 0 there is nothing to compare, but the flag below must still have been set.
    if (c.handled_fs == 0) {
      EXPECT_FALSE(kernel.ruleset.has_value());
      EXPECT_EQ(kernel.rules, std::vector<Added>{});
    } else {
      ASSERT_TRUE(kernel.ruleset.has_value());
      // Compared as hex text so that a failure shows the masks the way the table writes them.
      EXPECT_EQ(hex(kernel.ruleset->handled_access_fs), hex(c.handled_fs));
      EXPECT_EQ(hex(kernel.ruleset->handled_access_net), hex(c.handled_net));
      // No scope was asked for, so none may be handed over, even on an ABI that knows them.
      EXPECT_EQ(kernel.ruleset->scoped, 0U);
      const std::vector<Added> expected = {
          {"/", c.root_rights},
          {"/dev/null", c.device_rights},
          {"/dev/zero", c.device_rights},
          {"/dev/full", c.device_rights},
          {"/dev/random", c.device_rights},
          {"/dev/urandom", c.device_rights},
          {"/dev/tty", c.device_rights},
          {"/dev/ptmx", c.device_rights},
          {"/dev/pts", c.pts_rights},
          {"/work", c.write_dir_rights},
          {"/notes.txt", c.write_file_rights},
      };
      EXPECT_EQ(kernel.rules, expected);
      EXPECT_TRUE(kernel.restricted);
    }
    EXPECT_TRUE(kernel.no_new_privs);
    expect_sound_use(kernel);
  }
}

// Builds the set by adding one scope after another.
ScopeSet scopes_of(std::initializer_list<Scope> scopes) {
  ScopeSet set;
  for (const Scope scope : scopes) set.add(scope);
  return set;
}

// Signals and abstract sockets are bits of the scoped field, 0x2 and 0x1, and together 0x3. Path
// sockets are a file system right instead: they add 0x10000 to the handled mask, giving 0x1FFFF,
// leave scoped at 0, and need a rule for each socket that stays reachable.
TEST(ApplyAccessPolicy, HandsOverTheIsolationAskedForInFull) {
  struct Case {
    const char* name;
    long abi;
    ScopeSet scopes;
    std::uint64_t scoped;
    std::uint64_t handled_fs;
    std::vector<Added> socket_rules;  // after the base rules
  };
  constexpr Scope SIG = Scope::Signals;
  constexpr Scope ABS = Scope::AbstractSockets;
  constexpr Scope PATH = Scope::PathSockets;
  const Case cases[] = {
      {"signals from ABI 6", 6, scopes_of({SIG}), 0x2, 0xFFFF, {}},
      {"abstract sockets from ABI 6", 6, scopes_of({ABS}), 0x1, 0xFFFF, {}},
      {"both scopes", 7, scopes_of({SIG, ABS}), 0x3, 0xFFFF, {}},
      {"path sockets from ABI 9: a socket and a directory of them allowed",
       9,
       scopes_of({PATH}),
       0x0,
       0x1FFFF,
       {{"/run/proxy.sock", 0x10000}, {"/run/sockets", 0x10000}}},
      {"all three above the last known ABI",
       12,
       scopes_of({SIG, ABS, PATH}),
       0x3,
       0x1FFFF,
       {{"/run/proxy.sock", 0x10000}, {"/run/sockets", 0x10000}}},
  };
  // Passed in every row, although rules come of it only where path sockets are isolated. The other
  // rows prove that the list has no effect without that scope.
  const std::vector<AllowedSocket> sockets = {"/run/proxy.sock", "/run/sockets"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLandlockKernel kernel;
    kernel.abi_answer = c.abi;
    kernel.nodes["/run/proxy.sock"] = {.type = S_IFSOCK};
    kernel.nodes["/run/sockets"] = {};

    EXPECT_EQ(outcome(apply_access_policy(
                  build_access_policy(SandboxMode::ReadOnly, {}, c.scopes, sockets), kernel)),
              "Full");
    ASSERT_TRUE(kernel.ruleset.has_value());
    EXPECT_EQ(hex(kernel.ruleset->scoped), hex(c.scoped));
    EXPECT_EQ(hex(kernel.ruleset->handled_access_fs), hex(c.handled_fs));
    // Isolation changes nothing of the network part.
    EXPECT_EQ(hex(kernel.ruleset->handled_access_net), hex(c.abi >= 10 ? 0xF : 0x3));
    // Skips the nine base rules of a read-only policy: "/", seven character devices and /dev/pts.
    // The offset has to change together with that list.
    const std::vector<Added> socket_rules(kernel.rules.begin() + 9, kernel.rules.end());
    EXPECT_EQ(socket_rules, c.socket_rules);
    EXPECT_TRUE(kernel.restricted);
    expect_sound_use(kernel);
  }
}

// Isolation that was asked for is all or nothing: a scope the ABI lacks is an error that names the
// ABI needed and the ABI found, not a lower level. The last row lists the scopes in reverse and
// still gets the message about signals, so the order of the checks does not depend on the caller.
TEST(ApplyAccessPolicy, RefusesIsolationTheKernelLacksBeforeConfiningAnything) {
  struct Case {
    const char* name;
    long abi;
    ScopeSet scopes;
    std::string outcome;
  };
  constexpr Scope SIG = Scope::Signals;
  constexpr Scope ABS = Scope::AbstractSockets;
  constexpr Scope PATH = Scope::PathSockets;
  const std::string abi_6 = " needs Landlock ABI 6 (Linux 6.12), and this kernel has ABI ";
  const std::string path_sockets =
      "refusing pathname unix sockets made outside the sandbox needs Landlock ABI 9 (Linux "
      "7.1), and this kernel has ABI ";
  const Case cases[] = {
      {"signals on ABI 5", 5, scopes_of({SIG}), "scoping signals" + abi_6 + "5"},
      {"abstract sockets on ABI 2", 2, scopes_of({ABS}),
       "scoping abstract unix sockets" + abi_6 + "2"},
      {"path sockets on ABI 8, the scopes known", 8, scopes_of({SIG, ABS, PATH}),
       path_sockets + "8"},
      {"path sockets on ABI 6", 6, scopes_of({PATH}), path_sockets + "6"},
      {"the first missing in a fixed order", 1, scopes_of({PATH, ABS, SIG}),
       "scoping signals" + abi_6 + "1"},
  };
  const std::vector<AllowedSocket> sockets = {"/run/proxy.sock"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLandlockKernel kernel;
    kernel.abi_answer = c.abi;
    kernel.nodes["/run/proxy.sock"] = {.type = S_IFSOCK};

    EXPECT_EQ(outcome(apply_access_policy(
                  build_access_policy(SandboxMode::ReadOnly, {}, c.scopes, sockets), kernel)),
              c.outcome);
    // The version query is the whole list, so the refusal comes before a ruleset is made, a path
    // is opened or the flag is set.
    EXPECT_EQ(kernel.calls, std::vector<std::string>{"version"});
    EXPECT_FALSE(kernel.no_new_privs);
    expect_sound_use(kernel);
  }

  // Without Landlock the step fails as it always does, asked for isolation or not.
  FakeLandlockKernel kernel;
  kernel.abi_answer = 0;
  // ABI 0 is also below the 6 that signals need, but the answer is the general NOT_ENFORCED text
  // and not the one that names an ABI.
  EXPECT_EQ(outcome(apply_access_policy(
                build_access_policy(SandboxMode::ReadOnly, {}, scopes_of({SIG}), {}), kernel)),
            NOT_ENFORCED);
}

// A negative answer becomes ABI 0, with the positive errno kept beside it: -ENOSYS gives 0 and
// ENOSYS. A plain answer of 0 gives 0 and no error, so the error number tells the two apart. Large
// versions are not capped, and 1000 comes back as 1000.
TEST(QueryLandlockAbi, AnswersZeroForAnyFailureAndPassesVersionsThrough) {
  struct Case {
    long answer;
    LandlockAbi abi;
    int error_number;  // what query_landlock gives beside the ABI
  };
  const Case cases[] = {
      {-ENOSYS, 0, ENOSYS},
      {-EOPNOTSUPP, 0, EOPNOTSUPP},
      {-EPERM, 0, EPERM},
      {0, 0, 0},
      {1, 1, 0},
      {7, 7, 0},
      {12, 12, 0},
      {1000, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kernel answers " + std::to_string(c.answer));
    FakeLandlockKernel kernel;
    kernel.abi_answer = c.answer;
    EXPECT_EQ(query_landlock_abi(kernel), c.abi);
    const LandlockQuery query = query_landlock(kernel);
    EXPECT_EQ(query.abi, c.abi);
    EXPECT_EQ(query.error_number, c.error_number);
    // Two calls for two queries: each asks the kernel anew, and nothing is remembered in between.
    EXPECT_EQ(kernel.calls, (std::vector<std::string>{"version", "version"}));
  }
}

}  // namespace
}  // namespace qls
