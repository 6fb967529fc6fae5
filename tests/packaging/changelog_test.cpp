// SPDX-License-Identifier: Apache-2.0
// The Debian changelog made from NEWS.md: one entry per release, dated by
// its day of the week as Debian writes dates, and refused when NEWS.md is not
// of the expected shape or does not begin with this version.
#include <gtest/gtest.h>

#include <string>

#include "packaging_support.h"

namespace qls::testing {
namespace {

// Feeds small NEWS.md texts to the changelog script, run by CMake in script mode, and checks the
// Debian changelog or the error that comes back. Each test goes through make_changelog, which
// works in a scratch directory of its own and returns the run's outcome with the unpacked text.
// That text stays empty when the script fails, so the tests of good input assert the exit status
// before they look at it.
const std::string MAINTAINER = "Some One <some.one@example.org>";

struct Made {
  RunOutcome run;
  std::string changelog;  // uncompressed
};

// Runs the changelog script over `news` for version 1.1.0.
Made make_changelog(const std::string& news) {
  ScratchDir dir;
  write_file(dir / "NEWS.md", news);
  Made made;
  made.run =
      run_program({QLS_CMAKE, "-DNEWS=" + (dir / "NEWS.md"), "-DOUTPUT=" + (dir / "changelog.gz"),
                   "-DPACKAGE=demo", "-DVERSION=1.1.0", "-DMAINTAINER=" + MAINTAINER,
                   "-DGZIP=/bin/gzip", "-P", QLS_CHANGELOG_SCRIPT});
  // A refused NEWS.md need not leave an output file, so there is something to unpack only after
  // status 0.
  if (made.run.exit_status == 0) {
    made.changelog = run_program({"/bin/gzip", "-dc", dir / "changelog.gz"}).out;
  }
  return made;
}

TEST(DebianChangelog, HasOneEntryPerReleaseNewestFirst) {
  const Made made = make_changelog(
      "# Changes\n\nAny text before the first release.\n\n"
      "## 1.1.0 (2024-02-29)\n\n- One change,\n  told over two lines.\n- Another.\n\n"
      "## 1.0.0 (2000-01-01)\n\n- First.\n");
  ASSERT_EQ(made.run.exit_status, 0) << made.run.err;
  EXPECT_EQ(made.changelog,
            "demo (1.1.0) unstable; urgency=medium\n\n"
            "  * One change,\n    told over two lines.\n  * Another.\n\n"
            " -- " +
                MAINTAINER +
                "  Thu, 29 Feb 2024 00:00:00 +0000\n\n"
                "demo (1.0.0) unstable; urgency=medium\n\n  * First.\n\n"
                " -- " +
                MAINTAINER + "  Sat, 01 Jan 2000 00:00:00 +0000\n");
}

TEST(DebianChangelog, NamesTheRightDayOfTheWeek) {
  // With the Thursday and Saturday of the test above, these dates cover all seven days. 2100 is
  // divisible by 100 but not by 400 and has no 29 February: counting one would make 1 March a
  // Tuesday instead of a Monday.
  const struct {
    const char* date;
    const char* debian;
  } cases[] = {
      {"2026-12-20", "Sun, 20 Dec 2026"}, {"2026-03-02", "Mon, 02 Mar 2026"},
      {"2100-03-01", "Mon, 01 Mar 2100"}, {"1999-12-31", "Fri, 31 Dec 1999"},
      {"2025-01-07", "Tue, 07 Jan 2025"}, {"2024-06-19", "Wed, 19 Jun 2024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    const Made made = make_changelog(std::string("## 1.1.0 (") + c.date + ")\n\n- A change.\n");
    ASSERT_EQ(made.run.exit_status, 0) << made.run.err;
    EXPECT_NE(made.changelog.find(std::string("  ") + c.debian + " 00:00:00 +0000\n"),
              std::string::npos)
        << made.changelog;
  }
}

TEST(DebianChangelog, RefusesNewsOfAnotherShape) {
  const struct {
    const char* name;
    const char* news;
    const char* message;
  } cases[] = {
      {"newest release is not this version", "## 1.0.0 (2026-01-01)\n\n- Old.\n",
       "the newest release is \"1.0.0\", not 1.1.0"},
      {"no release at all", "# Changes\n", "the newest release is \"\", not 1.1.0"},
      {"heading without a date", "## 1.1.0\n\n- New.\n", "a release heading is"},
      {"text that is not an item", "## 1.1.0 (2026-01-01)\n\nNew things.\n",
       "a line is an item or its continuation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Made made = make_changelog(c.news);
    EXPECT_NE(made.run.exit_status, 0);
    // CMake may wrap a long error message, so the text is flowed before the search.
    EXPECT_NE(flowing(made.run.err).find(c.message), std::string::npos) << made.run.err;
  }
}

}  // namespace
}  // namespace qls::testing
