// SPDX-License-Identifier: Apache-2.0
#include "fs_policy/access_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qls {
namespace {

// Pins down the exact policy that build_access_policy returns for each mode, list of write roots,
// set of scopes and list of sockets. Each test walks a table of cases, flattens the policy's rules
// into ExpectedRule values and compares them as a vector, so a missing, extra, repeated or
// reordered rule fails. Expected lists are layered: the base rules, then one rule per root, then
// one per socket. The masks are written as literal numbers, so a changed right in the policy shows
// up here.
struct ExpectedRule {
  std::string path;
  std::uint64_t allowed_access;
  bool stat_first;
  friend bool operator==(const ExpectedRule&, const ExpectedRule&) = default;
};

// Keeps the policy's order and its duplicates, since the tests compare both.
std::vector<ExpectedRule> rules_of(const AccessPolicy& policy) {
  std::vector<ExpectedRule> rules;
  for (const PathRule& rule : policy.rules) {
    rules.push_back({rule.path, rule.allowed_access, rule.stat_first});
  }
  return rules;
}

// NOLINTNEXTLINE(readability-identifier-naming): the name GoogleTest looks for
void PrintTo(const ExpectedRule& rule, std::ostream* out) {
  *out << '{' << rule.path << ", 0x" << std::hex << rule.allowed_access << std::dec << ", "
       << (rule.stat_first ? "stat first" : "open directly") << '}';
}

// The rules both modes start with, in the order they are added. A device
// path may be read, written, truncated, listed and used for device ioctls;
// nothing may be made, removed, renamed or linked beneath it.
std::vector<ExpectedRule> base_rules() {
  // Only the device paths expect stat_first; "/" is opened directly.
  return {
      {"/", 0xD, false},           {"/dev/null", 0xC00E, true},   {"/dev/zero", 0xC00E, true},
      {"/dev/full", 0xC00E, true}, {"/dev/random", 0xC00E, true}, {"/dev/urandom", 0xC00E, true},
      {"/dev/tty", 0xC00E, true},  {"/dev/ptmx", 0xC00E, true},   {"/dev/pts", 0xC00E, true},
  };
}

// Roots follow the base rules in the order given, with no sorting or merging: "/w" twice yields
// two equal entries at the end. The mask 0xF7BF is 0xFFFF without the bits 0x40 and 0x800.
std::vector<ExpectedRule> base_rules_and(const std::vector<std::string>& roots) {
  std::vector<ExpectedRule> rules = base_rules();
  // Every right but making character and block devices.
  for (const std::string& root : roots) rules.push_back({root, 0xF7BF, false});
  return rules;
}

TEST(BuildAccessPolicy, AddsTheRulesOfEachModeInOrder) {
  struct Case {
    const char* name;
    SandboxMode mode;
    std::vector<WriteRoot> roots;
    std::vector<ExpectedRule> rules;
  };
  // The bytes 0xff and 0xfe can't occur in UTF-8, so this path must come through byte for byte,
  // not decoded or replaced.
  const std::string not_utf8 = "/work/\xff\xfe";
  const Case cases[] = {
      {"read-only", SandboxMode::ReadOnly, {}, base_rules()},
      {"read-only ignores roots", SandboxMode::ReadOnly, {"/a", "/b"}, base_rules()},
      {"workspace-write without roots", SandboxMode::WorkspaceWrite, {}, base_rules()},
      {"three roots in command-line order",
       SandboxMode::WorkspaceWrite,
       {"/z/last", "/a/first", "/m"},
       base_rules_and({"/z/last", "/a/first", "/m"})},
      {"a root twice gives two identical rules",
       SandboxMode::WorkspaceWrite,
       {"/w", "/w"},
       base_rules_and({"/w", "/w"})},
      {"the root of the tree", SandboxMode::WorkspaceWrite, {"/"}, base_rules_and({"/"})},
      {"roots are not normalised",
       SandboxMode::WorkspaceWrite,
       {"/a/../b/", "//c/./d", "/dev/null", not_utf8},
       base_rules_and({"/a/../b/", "//c/./d", "/dev/null", not_utf8})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AccessPolicy policy = build_access_policy(c.mode, c.roots);
    EXPECT_EQ(rules_of(policy), c.rules);
    // The handled sets never depend on the mode, and nothing is scoped.
    EXPECT_EQ(policy.handled_access_fs, 0xFFFFU);
    EXPECT_EQ(policy.handled_access_net, 0x3U);
    // These bits are kept apart from the 0x3 above and don't overlap it, so a right that a kernel
    // may not know stays out of the plain set.
    EXPECT_EQ(policy.handled_access_net_where_known, 0xCU);
    EXPECT_EQ(policy.scoped, 0U);
  }
}

TEST(BuildAccessPolicy, AddsTheIsolationAskedFor) {
  struct Case {
    const char* name;
    std::vector<Scope> scopes;
    std::uint64_t scoped;
    std::uint64_t handled_fs;
    std::vector<ExpectedRule> socket_rules;  // after the base rules and the root
  };
  // Every case gets the same sockets, so those without Scope::PathSockets also prove that the list
  // alone adds no rule. The repeated path and the trailing slash must both survive into the rules.
  const std::vector<AllowedSocket> sockets = {"/run/b.sock", "/run/dir/", "/run/b.sock"};
  const Case cases[] = {
      {"none", {}, 0x0, 0xFFFF, {}},
      {"signals", {Scope::Signals}, 0x2, 0xFFFF, {}},
      {"abstract sockets", {Scope::AbstractSockets}, 0x1, 0xFFFF, {}},
      {"path sockets: the right handled, granted to each socket as given",
       {Scope::PathSockets},
       0x0,
       0x1FFFF,
       {{"/run/b.sock", 0x10000, false},
        {"/run/dir/", 0x10000, false},
        {"/run/b.sock", 0x10000, false}}},
      {"all three, one twice",
       {Scope::AbstractSockets, Scope::PathSockets, Scope::Signals, Scope::AbstractSockets},
       0x3,
       0x1FFFF,
       {{"/run/b.sock", 0x10000, false},
        {"/run/dir/", 0x10000, false},
        {"/run/b.sock", 0x10000, false}}},
  };
  const std::vector<WriteRoot> roots = {"/w"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopeSet scopes;
    // Adding a scope twice must change nothing: the last case adds AbstractSockets (0x1) twice and
    // Signals (0x2) once, and expects 0x3.
    for (const Scope scope : c.scopes) scopes.add(scope);
    const AccessPolicy policy =
        build_access_policy(SandboxMode::WorkspaceWrite, roots, scopes, sockets);
    std::vector<ExpectedRule> expected = base_rules_and({"/w"});
    // Socket rules come last, after the root's rule.
    expected.insert(expected.end(), c.socket_rules.begin(), c.socket_rules.end());
    EXPECT_EQ(rules_of(policy), expected);
    EXPECT_EQ(policy.scoped, c.scoped);
    // Path sockets show up here and not in scoped: 0xFFFF with 0x10000 added gives 0x1FFFF.
    EXPECT_EQ(policy.handled_access_fs, c.handled_fs);
    EXPECT_EQ(policy.handled_access_net, 0x3U);
  }
}

// The device rules but those at or beneath `hidden_device`.
std::vector<ExpectedRule> device_rules(const std::string& hidden_device = "") {
  std::vector<ExpectedRule> rules;
  for (const ExpectedRule& rule : base_rules()) {
    if (rule.path == "/") continue;
    if (!hidden_device.empty() && rule.path.starts_with(hidden_device)) continue;
    rules.push_back(rule);
  }
  return rules;
}

std::vector<ExpectedRule> then(std::vector<ExpectedRule> first,
                               const std::vector<ExpectedRule>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(BuildAccessPolicy, ReadDirectoriesAndHiddenPathsTakeThePlaceOfTheWholeTree) {
  struct Case {
    const char* name;
    Visibility visibility;
    std::vector<ExpectedRule> rules;      // before the root's
    std::vector<std::string> on_the_way;  // the folders read, in order
  };
  const Case cases[] = {
      {"nothing asked: the seed's rules", {}, base_rules(), {}},
      {"read directories in place of /, in order",
       {{"/usr", "/home/u/proj", "/usr"}, {}},
       then({{"/usr", 0xD, false}, {"/home/u/proj", 0xD, false}, {"/usr", 0xD, false}},
            device_rules()),
       {}},
      {"a hidden path: / is read entry by entry",
       {{}, {"/home/u/.ssh"}},
       device_rules(),
       {"/", "/home", "/home/u"}},
      {"a hidden path beneath one read directory only",
       {{"/usr", "/home/u"}, {"/home/u/.ssh"}},
       then({{"/usr", 0xD, false}}, device_rules()),
       {"/home/u"}},
      {"a hidden path outside every read directory changes nothing",
       {{"/usr"}, {"/home/u/.ssh"}},
       then({{"/usr", 0xD, false}}, device_rules()),
       {}},
      {"a read directory that is hidden gets no rule",
       {{"/usr", "/srv/keys"}, {"/srv/keys"}},
       then({{"/usr", 0xD, false}}, device_rules()),
       {}},
      {"a hidden device path loses its rule",
       {{}, {"/dev/null"}},
       device_rules("/dev/null"),
       {"/", "/dev"}},
      {"hiding /dev hides every device path", {{}, {"/dev"}}, device_rules("/dev"), {"/"}},
      {"hiding / leaves nothing to read", {{}, {"/"}}, device_rules("/"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<WriteRoot> roots = {"/w"};
    const AccessPolicy policy =
        build_access_policy(SandboxMode::WorkspaceWrite, roots, {}, {}, c.visibility);
    EXPECT_EQ(rules_of(policy), then(c.rules, {{"/w", 0xF7BF, false}}));
    std::vector<std::string> folders;
    for (const HidingAncestor& folder : policy.hiding) folders.push_back(folder.path);
    EXPECT_EQ(folders, c.on_the_way);
  }
}

}  // namespace
}  // namespace qls
