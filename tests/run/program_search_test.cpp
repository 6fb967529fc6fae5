// SPDX-License-Identifier: Apache-2.0
// The program search against a scripted exec: which paths are tried, in
// which order, and which error a failed search ends with.
#include "main/program_search.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qls {
namespace {

// The exec that succeeds never returns; the scripted one throws this instead.
struct Started {
  // An owned copy of the candidate, so it stays valid while the exception unwinds the search that
  // built the path.
  std::string path;
};

// Answers each path as the kernel would, with its scripted errno negated
// (ENOENT when not scripted) or, for the path `found`, starts it; records
// every path it was given.
struct ScriptedExec {
  // Holds positive errno values, keyed by the full candidate path; the call operator negates them.
  std::map<std::string, int> errors;
  std::optional<std::string> found;
  std::vector<std::string> tried;

  // The path is recorded before the outcome is decided, so `tried` also includes the candidate
  // that starts.
  long operator()(const char* path) {
    tried.emplace_back(path);
    // An empty optional equals no path, so with `found` unset this never throws and the search has
    // to run to its own end.
    if (found == path) throw Started{path};
    const auto scripted = errors.find(path);
    return -(scripted == errors.end() ? ENOENT : scripted->second);
  }
};

// One search and its expected result. `tried` must match in full and in order, so an extra,
// missing or repeated attempt fails the case. `error` is the positive errno, while the search
// returns it negated.
struct Case {
  const char* name;
  std::string program;
  std::optional<std::string> path_variable;  // PATH unset when absent
  std::map<std::string, int> errors;
  std::vector<std::string> tried;
  int error;
};

TEST(ProgramSearch, TriesTheCandidatesInOrderAndCombinesTheirErrors) {
  // 255 bytes is the longest file name Linux accepts in one path component; the cases append one
  // more "n" to get 256.
  const std::string long_name(255, 'n');
  // Candidates left out of `errors` answer ENOENT. In ":/a::/b:" the colons make five entries, the
  // first, third and last of them empty, hence three attempts at ./prog. With /a/prog refused by
  // EACCES and /b/prog missing, the search goes through both and ends with EACCES. ENOEXEC from
  // /b/prog instead ends it at once, so /c is not tried and the earlier EACCES is dropped.
  const Case cases[] = {
      {"empty name", "", "/a", {}, {}, ENOENT},
      {"absolute path, no search", "/x/prog", "/a:/b", {{"/x/prog", EACCES}}, {"/x/prog"}, EACCES},
      {"relative path with a slash, no search", "sub/prog", "/a", {}, {"sub/prog"}, ENOENT},
      {"a path keeps any error", "/x/prog", "/a", {{"/x/prog", ENOEXEC}}, {"/x/prog"}, ENOEXEC},
      {"every directory in order", "prog", "/a:/b/c", {}, {"/a/prog", "/b/c/prog"}, ENOENT},
      {"PATH unset",
       "prog",
       std::nullopt,
       {},
       {"/usr/local/bin/prog", "/bin/prog", "/usr/bin/prog"},
       ENOENT},
      {"empty entries are the current directory",
       "prog",
       ":/a::/b:",
       {},
       {"./prog", "/a/prog", "./prog", "/b/prog", "./prog"},
       ENOENT},
      {"empty PATH is the current directory", "prog", "", {}, {"./prog"}, ENOENT},
      {"a refusal outweighs a later miss",
       "prog",
       "/a:/b",
       {{"/a/prog", EACCES}},
       {"/a/prog", "/b/prog"},
       EACCES},
      {"a refusal outweighs a later ENOTDIR",
       "prog",
       "/a:/b",
       {{"/a/prog", EACCES}, {"/b/prog", ENOTDIR}},
       {"/a/prog", "/b/prog"},
       EACCES},
      {"without a refusal the last error stands",
       "prog",
       "/a:/b",
       {{"/a/prog", ENOENT}, {"/b/prog", ENOTDIR}},
       {"/a/prog", "/b/prog"},
       ENOTDIR},
      {"unknown format stops the search",
       "prog",
       "/a:/b:/c",
       {{"/a/prog", EACCES}, {"/b/prog", ENOEXEC}},
       {"/a/prog", "/b/prog"},
       ENOEXEC},
      {"any other error stops it too", "prog", "/a:/b", {{"/a/prog", EIO}}, {"/a/prog"}, EIO},
      {"a name of 255 bytes is searched", long_name, "/a", {}, {"/a/" + long_name}, ENOENT},
      {"a bare name of 256 bytes is never tried", long_name + "n", "/a", {}, {}, ENAMETOOLONG},
      {"a long name with a slash is tried as it is",
       "/" + long_name + "n",
       "/a",
       {},
       {"/" + long_name + "n"},
       ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedExec exec{c.errors, std::nullopt, {}};
    // A null pointer stands for an unset PATH, which selects the default directories, whereas an
    // empty string means the current directory. The lambda captures by reference so that the
    // attempts are recorded in this `exec` and can be checked afterwards.
    const long error =
        search_program(c.program, c.path_variable ? c.path_variable->c_str() : nullptr,
                       [&exec](const char* path) { return exec(path); });
    EXPECT_EQ(error, -c.error);
    EXPECT_EQ(exec.tried, c.tried);
  }
}

TEST(ProgramSearch, StopsAtTheFirstCandidateThatStarts) {
  // The refusal in /a must not end the search, /b/prog starts, and /c must stay untouched.
  ScriptedExec exec{{{"/a/prog", EACCES}}, "/b/prog", {}};
  try {
    (void)search_program("prog", "/a:/b:/c", [&exec](const char* path) { return exec(path); });
    // Reached only if the search returns, which means that no candidate was started.
    ADD_FAILURE() << "the search did not start /b/prog";
  } catch (const Started& started) {
    EXPECT_EQ(started.path, "/b/prog");
  }
  // `exec` is declared outside the try block, so its record survives the exception.
  EXPECT_EQ(exec.tried, (std::vector<std::string>{"/a/prog", "/b/prog"}));
}

}  // namespace
}  // namespace qls
