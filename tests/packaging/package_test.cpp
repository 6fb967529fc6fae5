// SPDX-License-Identifier: Apache-2.0
// The Debian package built from the release preset: its control fields, its
// contents, and the launcher, manual page and callers it installs into an
// empty system.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "elf_image.h"
#include "packaging_support.h"

namespace qls::testing {
namespace {

namespace fs = std::filesystem;

const std::string PACKAGE = QLS_PACKAGE_FILE;

// The control fields by name; a continued field keeps its lines.
std::map<std::string, std::string> control_fields(const std::string& control) {
  std::map<std::string, std::string> fields;
  std::string current;
  std::istringstream in(control);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(" ") && !current.empty()) {
      fields[current] += "\n" + line;
      continue;
    }
    const std::string::size_type colon = line.find(": ");
    if (colon == std::string::npos) continue;
    current = line.substr(0, colon);
    fields[current] = line.substr(colon + 2);
  }
  return fields;
}

// The version of the Debian source package that built `binary_package`.
std::string source_version(const std::string& binary_package) {
  const RunOutcome query =
      run_program({"/usr/bin/dpkg-query", "-W", "-f=${source:Version}", binary_package});
  EXPECT_EQ(query.exit_status, 0) << query.err;
  return query.out;
}

TEST(DebianPackage, ControlFieldsNameTheReleaseAndNoDependency) {
  const RunOutcome control = run_program({QLS_DPKG_DEB, "--field", PACKAGE});
  ASSERT_EQ(control.exit_status, 0) << control.err;
  const std::map<std::string, std::string> fields = control_fields(control.out);

  std::set<std::string> names;
  for (const auto& [name, value] : fields) names.insert(name);
  // No Depends, Pre-Depends or Recommends: the static launcher needs nothing.
  // Only the client library needs python3.
  EXPECT_EQ(names, (std::set<std::string>{"Architecture", "Built-Using", "Description",
                                          "Installed-Size", "Maintainer", "Package", "Priority",
                                          "Section", "Source", "Suggests", "Version"}));
  EXPECT_EQ(fields.at("Suggests"), "python3 (>= 3.9)");
  EXPECT_EQ(fields.at("Package"), "quorlix-linux-sandbox");
  EXPECT_EQ(fields.at("Source"), "quorlix-linux-sandbox");
  EXPECT_EQ(fields.at("Version"), VERSION);
  EXPECT_EQ(fields.at("Architecture"), "amd64");
  EXPECT_EQ(fields.at("Section"), "utils");
  EXPECT_EQ(fields.at("Priority"), "optional");
  EXPECT_TRUE(fields.at("Description")
                  .starts_with("run one command under a Landlock ruleset and a seccomp filter\n "))
      << fields.at("Description");
  // The sources of the C library and of libstdc++ linked in, at the versions
  // installed here.
  std::smatch built_using;
  const std::string& value = fields.at("Built-Using");
  ASSERT_TRUE(std::regex_match(value, built_using,
                               std::regex(R"(glibc \(= ([^ )]+)\), gcc-([0-9]+) \(= ([^ )]+)\))")))
      << value;
  EXPECT_EQ(built_using[1], source_version("libc6-dev"));
  EXPECT_EQ(built_using[3], source_version("libstdc++-" + built_using[2].str() + "-dev"));

  std::istringstream description(fields.at("Description"));
  for (std::string line; std::getline(description, line);) {
    EXPECT_LE(line.size(), 80U) << line;
  }
}

TEST(DebianPackage, ShipsTheLauncherTheManualPageTheCallersGuideAndWhatPolicyAsks) {
  const RunOutcome listing = run_program({QLS_DPKG_DEB, "--contents", PACKAGE});
  ASSERT_EQ(listing.exit_status, 0) << listing.err;
  // "-rwxr-xr-x root/root  884040 2024-01-01 00:00 ./usr/bin/quorlix-linux-sandbox"
  std::map<std::string, std::string> files;
  std::istringstream in(listing.out);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("-")) continue;
    std::istringstream words(line);
    std::string mode, owner, size, date, time, path;
    words >> mode >> owner >> size >> date >> time >> path;
    files[path] = mode.append(" ").append(owner);
  }
  const std::string doc = "./usr/share/doc/quorlix-linux-sandbox/";
  const std::string python = "./usr/lib/python3/dist-packages/";
  EXPECT_EQ(files,
            (std::map<std::string, std::string>{
                {"./usr/bin/quorlix-linux-sandbox", "-rwxr-xr-x root/root"},
                {"./usr/share/man/man1/quorlix-linux-sandbox.1.gz", "-rw-r--r-- root/root"},
                {doc + "callers.md", "-rw-r--r-- root/root"},
                {doc + "changelog.gz", "-rw-r--r-- root/root"},
                {doc + "copyright", "-rw-r--r-- root/root"},
                {"./usr/share/lintian/overrides/quorlix-linux-sandbox", "-rw-r--r-- root/root"},
                {doc + "probe.schema.json", "-rw-r--r-- root/root"},
                {doc + "report.schema.json", "-rw-r--r-- root/root"},
                {doc + "examples/caller.py", "-rwxr-xr-x root/root"},
                {doc + "examples/caller.sh", "-rwxr-xr-x root/root"},
                {python + "quorlix_linux_sandbox/__init__.py", "-rw-r--r-- root/root"},
                {python + "quorlix_linux_sandbox/_containment.py", "-rw-r--r-- root/root"},
                {python + "quorlix_linux_sandbox/_errors.py", "-rw-r--r-- root/root"},
                {python + "quorlix_linux_sandbox/_pipes.py", "-rw-r--r-- root/root"},
                {python + "quorlix_linux_sandbox/_probe.py", "-rw-r--r-- root/root"},
                {python + "quorlix_linux_sandbox/_report.py", "-rw-r--r-- root/root"},
                {python + "quorlix_linux_sandbox/_roots.py", "-rw-r--r-- root/root"},
                {python + "quorlix_linux_sandbox/_run.py", "-rw-r--r-- root/root"},
                {python + "quorlix_linux_sandbox/_supervisor.py", "-rw-r--r-- root/root"},
                {python + "quorlix_linux_sandbox/py.typed", "-rw-r--r-- root/root"},
            }));
}

TEST(DebianPackage, LintianFindsNothingButTheOverriddenStaticLink) {
  // Every tag, of every severity, fails the test; the package's own
  // overrides silence the deliberate ones, and an override that matches
  // nothing is itself a tag.
  const RunOutcome lintian =
      run_program({QLS_LINTIAN, "--info", "--display-experimental", "--pedantic",
                   "--fail-on=error,warning,info,pedantic,experimental", PACKAGE});
  EXPECT_EQ(lintian.out, "");
  EXPECT_EQ(lintian.exit_status, 0) << lintian.err;

  // Shown, each override comes with its justification ("N:" lines) first.
  const RunOutcome overridden = run_program({QLS_LINTIAN, "--show-overrides", PACKAGE});
  std::string overrides;
  std::string justification;
  std::istringstream lines(overridden.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("O: ")) overrides += line + "\n";
    if (line.starts_with("N: ")) justification += line.substr(3) + " ";
  }
  // A static position-independent image is a shared object to lintian,
  // one without the libraries it needs.
  EXPECT_EQ(overrides,
            "O: quorlix-linux-sandbox: shared-library-lacks-prerequisites "
            "[usr/bin/quorlix-linux-sandbox]\n");
  EXPECT_TRUE(justification.starts_with("The launcher is linked statically on purpose."))
      << overridden.out;
}

TEST(DebianPackage, TwoBuildsInTwoFoldersGiveTheSameBytes) {
  const std::string first = read_file(PACKAGE);
  const std::string second = read_file(QLS_PACKAGE_AGAIN_FILE);
  ASSERT_FALSE(first.empty());
  if (first == second) return;
  // Where they differ: the member listing (names, modes, times) and the control fields.
  for (const char* what : {"--contents", "--info"}) {
    const RunOutcome one = run_program({QLS_DPKG_DEB, what, PACKAGE});
    const RunOutcome two = run_program({QLS_DPKG_DEB, what, QLS_PACKAGE_AGAIN_FILE});
    EXPECT_EQ(one.out, two.out) << what;
  }
  ADD_FAILURE() << PACKAGE << " and " << QLS_PACKAGE_AGAIN_FILE << " differ";
}

TEST(DebianPackage, InstallsIntoAnEmptySystemWhereItsLauncherAndCallersWork) {
  if (::geteuid() != 0) GTEST_SKIP() << "dpkg --root installs as root only";
  ScratchDir root;
  // An empty package database: any dependency would be unmet and stop the install.
  fs::create_directories(root.path() / "var/lib/dpkg/info");
  fs::create_directories(root.path() / "var/lib/dpkg/updates");
  write_file(root / "var/lib/dpkg/status", "");
  const std::string dpkg_root = "--root=" + root.path().string();
  // The root has no shell to run the maintainer script in; dpkg runs it
  // outside, with DPKG_ROOT naming the root.
  const std::string chrootless = "--force-script-chrootless";
  // Slim system images tell dpkg to leave out manual pages and documents;
  // this install takes everything the package holds.
  const RunOutcome install = run_program(
      {QLS_DPKG, dpkg_root, chrootless, "--log=/dev/null", "--path-include=*", "-i", PACKAGE});
  ASSERT_EQ(install.exit_status, 0) << install.out << install.err;

  const std::string launcher = root / "usr/bin/quorlix-linux-sandbox";
  const ElfImage image(launcher);
  ASSERT_TRUE(image.valid());
  EXPECT_FALSE(is_dynamically_linked(image));
  const RunOutcome probe = run_program({launcher, "--probe"});
  EXPECT_EQ(probe.out, probe_line(kernel_landlock_abi(), true) + "\n");
  EXPECT_EQ(probe.exit_status, 0);

  RunOptions man_options;
  man_options.environment = {"PATH=/usr/bin:/bin", "MANPAGER=cat", "LC_ALL=C.UTF-8"};
  const RunOutcome man = run_program(
      {QLS_MAN, "--warnings", "-M", root / "usr/share/man", "quorlix-linux-sandbox"}, man_options);
  EXPECT_EQ(man.err, "");
  EXPECT_NE(man.out.find("EXIT STATUS"), std::string::npos);

  const std::string examples = root / "usr/share/doc/quorlix-linux-sandbox/examples/";
  // Debian's python3 finds the library in /usr/lib/python3/dist-packages;
  // this system's is beneath the root.
  const RunOutcome python = run_caller(Caller::Python, examples + "caller.py", launcher, {},
                                       root / "usr/lib/python3/dist-packages");
  EXPECT_EQ(python.out, expected_supported_output());
  EXPECT_EQ(python.exit_status, 0);
  const RunOutcome shell = run_caller(Caller::Shell, examples + "caller.sh", launcher);
  EXPECT_EQ(shell.out, expected_supported_output());
  EXPECT_EQ(shell.exit_status, 0);

  // Imported by root, the library gets its byte code written beside it;
  // the package's removal takes that too, and the library's folder with it.
  const fs::path library = root / "usr/lib/python3/dist-packages/quorlix_linux_sandbox";
  RunOptions import_options;
  import_options.environment = c_locale_environment();
  import_options.environment->push_back("PYTHONPATH=" + library.parent_path().string());
  const RunOutcome imported =
      run_program({QLS_PYTHON3, "-c",
                   "import sys; sys.dont_write_bytecode = False; import quorlix_linux_sandbox"},
                  import_options);
  EXPECT_EQ(imported.exit_status, 0) << imported.err;
  EXPECT_TRUE(fs::exists(library / "__pycache__"));
  const RunOutcome remove = run_program(
      {QLS_DPKG, dpkg_root, chrootless, "--log=/dev/null", "-r", "quorlix-linux-sandbox"});
  EXPECT_EQ(remove.exit_status, 0) << remove.out << remove.err;
  EXPECT_FALSE(fs::exists(library)) << remove.out << remove.err;
  EXPECT_FALSE(fs::exists(launcher));
  EXPECT_FALSE(fs::exists(root / "usr/share/man/man1/quorlix-linux-sandbox.1.gz"));
}

TEST(DebianPackage, CpackRefusesATreeThatIsNotTheReleaseBuild) {
  if (QLS_TREE_SHIPPABLE) GTEST_SKIP() << "this build tree is a release tree";
  ScratchDir out;
  RunOptions options;
  options.in_child = [] {
    if (::chdir(QLS_BINARY_DIR) != 0) ::_exit(254);
  };
  const RunOutcome run = run_program({QLS_CPACK, "-G", "DEB", "-B", out.path().string()}, options);
  EXPECT_NE(run.exit_status, 0);
  EXPECT_NE((run.out + run.err).find("the package ships the release build only"), std::string::npos)
      << run.out << run.err;
  EXPECT_FALSE(
      fs::exists(out.path() / ("quorlix-linux-sandbox_" + std::string(VERSION) + "_amd64.deb")));
}

}  // namespace
}  // namespace qls::testing
