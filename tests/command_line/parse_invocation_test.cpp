// SPDX-License-Identifier: Apache-2.0
// Turning the process arguments into an invocation or a usage error.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "main/command_line.h"

namespace qls {
namespace {

using namespace std::string_view_literals;

// Feeds tables of argument lists to parse_invocation and find_report_fd and compares each outcome
// with an exact expectation. The constants and small builders up front spell out the usage errors,
// so a changed word in the parser fails the comparison. A row's expected value is a probe, a run
// request or an error text, and expect_parses_to chooses its checks by which of these it holds. No
// process is started and no real descriptor is looked at, since five_and_seven_writable answers
// for both functions. The rejecting tables cover two kinds of fault: those of a single argument,
// where the leftmost wins, and those of the command line as a whole, which surface only once the
// scan has ended.
constexpr char COMMAND_REQUIRED[] = "a command to run is required after --";
// Ranks below the missing command: `--root /w` alone lacks both and gets COMMAND_REQUIRED, while
// `--root /w -- true` gets this one.
constexpr char MODE_REQUIRED[] = "--mode is required";
// Stands for two cases: no argument follows, or the one that follows is not UTF-8. An empty value
// is neither, and is refused as an unknown mode shown as "".
constexpr char MODE_NEEDS_A_VALUE[] = "--mode needs a value";
constexpr char ROOT_NEEDS_A_DIRECTORY[] = "--root needs a directory";
// Differs from COMMAND_REQUIRED in that the -- was given but is the last argument. An empty string
// after it does count as a command.
constexpr char NOTHING_TO_RUN[] = "nothing to run after --";
// Holds for another option or a command beside --probe, on either side of it. A second --probe is
// no conflict.
constexpr char PROBE_STANDS_ALONE[] = "--probe stands alone";
// Decided by the last --mode, so a root given while workspace-write was in force is refused too
// when a later --mode says read-only.
constexpr char READ_ONLY_WITH_ROOTS[] =
    "--root is for workspace-write; read-only writes nowhere but the devices";

// The argument goes in as passed, so rows hand over the surrounding quotes and the escapes as
// well, as in R"("-m")".
std::string unknown(std::string_view quoted) {
  return "unknown argument " + std::string(quoted) + "; the command comes after --";
}
// The word full gets this same text, just like a misspelt mode; the parenthesis in the message is
// what explains it.
std::string not_a_mode(std::string_view quoted) {
  return "--mode " + std::string(quoted) +
         " is not a confined mode: the modes are read-only and workspace-write (full never "
         "reaches the helper)";
}
// Takes the path without quotes, unlike the two builders above, so an empty root leaves two spaces
// in a row: "--root  is not absolute". Bytes that are not UTF-8 show up as U+FFFD, the three bytes
// EF BF BD.
std::string not_absolute(std::string_view plain) {
  return "--root " + std::string(plain) + " is not absolute; the caller resolves roots";
}
constexpr char REPORT_FD_NEEDS_A_DESCRIPTOR[] = "--report-fd needs a descriptor";
// Used for text that is not made of digits alone, such as "+5", "-1", "5 " or "", and for numbers
// too large for an int, such as 2147483648, one above the 32-bit maximum.
std::string not_a_descriptor(std::string_view quoted) {
  return "--report-fd " + std::string(quoted) + " is not a descriptor number";
}
// The value appears as it was typed: 02 is recognised as descriptor 2 but reported as 02.
std::string standard_stream(std::string_view value) {
  return "--report-fd " + std::string(value) +
         " is a standard stream, which the command keeps; the report needs a descriptor of its "
         "own";
}
// Last of the descriptor checks: the text must first be a number, then not a standard stream, and
// only then is the callback asked about it.
std::string not_writable(std::string_view value) {
  return "--report-fd " + std::string(value) + " is not open for writing";
}

// The process these tests pretend to be has 5 and 7 open for writing and
// nothing else (the standard streams would be, but are refused before any
// check).
bool five_and_seven_writable(int fd) { return fd == 5 || fd == 7; }
// As with --mode, a value that is not UTF-8 counts as no value at all. The paths of --root and
// --allow-socket are treated otherwise: there such bytes are accepted.
constexpr char SCOPE_NEEDS_A_VALUE[] = "--scope needs a value";
constexpr char ALLOW_SOCKET_NEEDS_A_SOCKET[] = "--allow-socket needs a socket";
// Raised after the scan, which is why sockets may stand before the scope they need. The other two
// scopes, even together, do not satisfy it.
constexpr char ALLOW_SOCKET_WITHOUT_PATH_SOCKETS[] =
    "--allow-socket is for --scope path-sockets; without it every unix socket is reachable";
// One whole word per option: "signals,path-sockets" is refused as a single unknown scope and not
// split at the comma.
std::string not_a_scope(std::string_view quoted) {
  return "--scope " + std::string(quoted) +
         " is not a scope: the scopes are signals, abstract-sockets and path-sockets";
}
std::string socket_not_absolute(std::string_view plain) {
  return "--allow-socket " + std::string(plain) + " is not absolute; the caller resolves sockets";
}

using Expected = std::variant<ProbeRequest, RunRequest, std::string>;

// Scopes and sockets stay as a fresh RunRequest has them. As expect_parses_to compares these too,
// each row built with this also checks that the parser adds no scope or socket unasked.
RunRequest run(SandboxMode mode, std::vector<WriteRoot> roots, std::vector<std::string> command,
               std::optional<int> report_fd = std::nullopt) {
  RunRequest request;
  request.mode = mode;
  request.roots = std::move(roots);
  request.command = std::move(command);
  request.report_fd = report_fd;
  return request;
}

// A run request with the isolation options.
RunRequest isolated(SandboxMode mode, std::vector<WriteRoot> roots,
                    std::vector<std::string> command, std::initializer_list<Scope> scopes = {},
                    std::vector<AllowedSocket> sockets = {}) {
  // Leaves report_fd at its default, so the rows made here also expect that no report channel was
  // found.
  RunRequest request = run(mode, std::move(roots), std::move(command));
  // The order of the list does not matter to the comparison: a row giving signals, path-sockets,
  // signals and abstract-sockets is expected to equal {SIG, ABS, PATH}.
  for (const Scope scope : scopes) request.scopes.add(scope);
  request.sockets = std::move(sockets);
  return request;
}

// The arguments are views and own nothing. The rows fill them from string literals, which live as
// long as the program; a view of a temporary string would dangle by the time the loop reads it.
struct Case {
  const char* name;
  std::vector<std::string_view> args;
  // A message constant or a builder's result converts to the string alternative by itself, so a
  // row can simply end in MODE_REQUIRED.
  Expected expected;
};

void expect_parses_to(const Case& c) {
  SCOPED_TRACE(c.name);
  const auto parsed = parse_invocation(c.args, five_and_seven_writable);
  if (const auto* message = std::get_if<std::string>(&c.expected)) {
    ASSERT_FALSE(parsed.ok()) << "expected the usage error: " << *message;
    EXPECT_EQ(parsed.error().message, *message);
    return;
  }
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  if (std::holds_alternative<ProbeRequest>(c.expected)) {
    EXPECT_TRUE(std::holds_alternative<ProbeRequest>(parsed.value()));
    return;
  }
  const auto& want = std::get<RunRequest>(c.expected);
  ASSERT_TRUE(std::holds_alternative<RunRequest>(parsed.value()));
  const auto& got = std::get<RunRequest>(parsed.value());
  EXPECT_EQ(got.mode, want.mode);
  EXPECT_EQ(got.roots, want.roots);
  EXPECT_EQ(got.command, want.command);
  EXPECT_EQ(got.report_fd, want.report_fd);
  // Where a valid command line reports, the pre-scan finds it too.
  EXPECT_EQ(find_report_fd(c.args, five_and_seven_writable), want.report_fd);
  EXPECT_EQ(got.scopes, want.scopes);
  EXPECT_EQ(got.sockets, want.sockets);
  EXPECT_EQ(got.hidden, want.hidden);
  EXPECT_EQ(got.read_dirs, want.read_dirs);
}

// A run request that hides `hidden` and reads beneath `read_dirs` only.
RunRequest narrowed(SandboxMode mode, std::vector<WriteRoot> roots, std::vector<HiddenPath> hidden,
                    std::vector<ReadDir> read_dirs) {
  RunRequest request = run(mode, std::move(roots), {"true"});
  request.hidden = std::move(hidden);
  request.read_dirs = std::move(read_dirs);
  return request;
}

constexpr char HIDE_NEEDS_A_PATH[] = "--hide needs a path";
constexpr char READ_NEEDS_A_DIRECTORY[] = "--read needs a directory";
std::string hidden_not_absolute(std::string_view plain) {
  return "--hide " + std::string(plain) + " is not absolute; the caller resolves hidden paths";
}
std::string hidden_not_resolved(std::string_view plain) {
  return "--hide " + std::string(plain) +
         " has a . or .. component; the caller resolves hidden paths";
}
std::string read_not_absolute(std::string_view plain) {
  return "--read " + std::string(plain) + " is not absolute; the caller resolves directories";
}

// Repeated options behave in two ways: the last --mode and the last --report-fd win, while each
// --root adds to the list. Paths and command words come through byte for byte, with no cleaning up
// of slashes or dots and no UTF-8 requirement.
TEST(ParseInvocation, AcceptsRunRequests) {
  constexpr auto RO = SandboxMode::ReadOnly;
  constexpr auto WW = SandboxMode::WorkspaceWrite;
  // The first -- that is not an option's value ends the options, and later ones are ordinary
  // words: `-- prog --mode x -- --probe --root` yields a command of six words, the inner -- among
  // them. In "last report channel decides", 5 is replaced by 007, which reads as 7 and passes
  // because the callback accepts 7.
  const Case cases[] = {
      {"read-only", {"--mode", "read-only", "--", "true"}, run(RO, {}, {"true"})},
      {"workspace-write without roots",
       {"--mode", "workspace-write", "--", "true"},
       run(WW, {}, {"true"})},
      {"options before --mode",
       {"--root", "/w", "--mode", "workspace-write", "--", "true"},
       run(WW, {"/w"}, {"true"})},
      {"roots kept as given, duplicates and order too",
       {"--mode", "workspace-write", "--root", "/a", "--root", "/a/", "--root", "/a", "--root",
        "//b/./../c", "--", "true"},
       run(WW, {"/a", "/a/", "/a", "//b/./../c"}, {"true"})},
      {"root bytes that are not UTF-8",
       {"--mode", "workspace-write", "--root", "/w\xFF\xC0", "--", "true"},
       run(WW, {"/w\xFF\xC0"}, {"true"})},
      {"last mode decides: workspace-write after read-only",
       {"--mode", "read-only", "--root", "/w", "--mode", "workspace-write", "--", "true"},
       run(WW, {"/w"}, {"true"})},
      {"command words are never read",
       {"--mode", "read-only", "--", "prog", "--mode", "x", "--", "--probe", "--root"},
       run(RO, {}, {"prog", "--mode", "x", "--", "--probe", "--root"})},
      {"command bytes that are not UTF-8",
       {"--mode", "read-only", "--", "\xFF", "a\xED\xA0\x80"},
       run(RO, {}, {"\xFF", "a\xED\xA0\x80"})},
      {"two dashes as the command", {"--mode", "read-only", "--", "--"}, run(RO, {}, {"--"})},
      {"empty program name", {"--mode", "read-only", "--", ""}, run(RO, {}, {""})},
      {"report channel",
       {"--report-fd", "5", "--mode", "read-only", "--", "true"},
       run(RO, {}, {"true"}, 5)},
      {"last report channel decides",
       {"--mode", "workspace-write", "--report-fd", "5", "--root", "/w", "--report-fd", "007", "--",
        "true"},
       run(WW, {"/w"}, {"true"}, 7)},
      {"--report-fd after -- belongs to the command",
       {"--mode", "read-only", "--", "prog", "--report-fd", "9"},
       run(RO, {}, {"prog", "--report-fd", "9"})},
  };
  for (const Case& c : cases) expect_parses_to(c);
}

// Scopes gather into a set and sockets into a list, so a repeated scope vanishes while a repeated
// socket stays.
TEST(ParseInvocation, AcceptsScopesAndAllowedSockets) {
  constexpr auto RO = SandboxMode::ReadOnly;
  constexpr auto WW = SandboxMode::WorkspaceWrite;
  constexpr Scope SIG = Scope::Signals;
  constexpr Scope ABS = Scope::AbstractSockets;
  constexpr Scope PATH = Scope::PathSockets;
  // In the last row "bogus" and the relative "x" would each be an error before the --. After it
  // they must reach neither the scopes nor the sockets of the request.
  const Case cases[] = {
      {"each scope alone: signals",
       {"--scope", "signals", "--mode", "read-only", "--", "true"},
       isolated(RO, {}, {"true"}, {SIG})},
      {"each scope alone: abstract-sockets",
       {"--mode", "read-only", "--scope", "abstract-sockets", "--", "true"},
       isolated(RO, {}, {"true"}, {ABS})},
      {"each scope alone: path-sockets",
       {"--mode", "read-only", "--scope", "path-sockets", "--", "true"},
       isolated(RO, {}, {"true"}, {PATH})},
      {"all three, a repeated one harmless, among roots and modes",
       {"--scope", "signals", "--root", "/w", "--scope", "path-sockets", "--mode",
        "workspace-write", "--scope", "signals", "--scope", "abstract-sockets", "--", "true"},
       isolated(WW, {"/w"}, {"true"}, {SIG, ABS, PATH})},
      {"sockets before their scope, kept as given, duplicates and order too",
       {"--allow-socket", "/run/b.sock", "--allow-socket", "/run//a/../x", "--allow-socket",
        "/run/b.sock", "--mode", "read-only", "--scope", "path-sockets", "--", "true"},
       isolated(RO, {}, {"true"}, {PATH}, {"/run/b.sock", "/run//a/../x", "/run/b.sock"})},
      {"socket bytes that are not UTF-8",
       {"--mode", "read-only", "--scope", "path-sockets", "--allow-socket", "/s\xFF", "--", "true"},
       isolated(RO, {}, {"true"}, {PATH}, {"/s\xFF"})},
      {"a directory of sockets in workspace-write",
       {"--mode", "workspace-write", "--root", "/w", "--scope", "path-sockets", "--allow-socket",
        "/run/user/1000/", "--", "true"},
       isolated(WW, {"/w"}, {"true"}, {PATH}, {"/run/user/1000/"})},
      {"command words are never read",
       {"--mode", "read-only", "--", "prog", "--scope", "bogus", "--allow-socket", "x"},
       isolated(RO, {}, {"prog", "--scope", "bogus", "--allow-socket", "x"})},
  };
  for (const Case& c : cases) expect_parses_to(c);
}

// The scan stops at the faulty argument, so rows may leave out the mode and the command: `--scope
// signals,path-sockets` reports the scope, not the missing command.
TEST(ParseInvocation, RejectsBadScopesAndSockets) {
  // An option takes the next argument whatever it looks like: in `--allow-socket -- true` the --
  // becomes the socket's path and fails for lacking a leading slash. The last row breaks two
  // rules, but the socket without path-sockets would be noticed only after the scan, so the bad
  // scope is what gets reported.
  const Case cases[] = {
      {"scope as the last argument", {"--mode", "read-only", "--scope"}, SCOPE_NEEDS_A_VALUE},
      {"scope value not UTF-8", {"--scope", "signals\xFF", "--", "true"}, SCOPE_NEEDS_A_VALUE},
      {"unknown scope", {"--scope", "network", "--", "true"}, not_a_scope(R"("network")")},
      {"scope words are case-sensitive and whole",
       {"--scope", "Signals", "--", "true"},
       not_a_scope(R"("Signals")")},
      {"one scope per option",
       {"--scope", "signals,path-sockets"},
       not_a_scope(R"("signals,path-sockets")")},
      {"scope value is the next argument whatever it is",
       {"--scope", "--mode", "read-only", "--", "true"},
       not_a_scope(R"("--mode")")},
      {"scope value with a tab, shown escaped", {"--scope", "\t"}, not_a_scope(R"("\t")")},
      {"socket as the last argument",
       {"--mode", "read-only", "--scope", "path-sockets", "--allow-socket"},
       ALLOW_SOCKET_NEEDS_A_SOCKET},
      {"relative socket", {"--allow-socket", "run/s"}, socket_not_absolute("run/s")},
      {"empty socket", {"--allow-socket", ""}, socket_not_absolute("")},
      {"relative socket not UTF-8, shown plain",
       {"--allow-socket", "s\xFF"},
       socket_not_absolute("s\xEF\xBF\xBD")},
      {"socket value is the next argument whatever it is",
       {"--allow-socket", "--", "true"},
       socket_not_absolute("--")},
      {"option joined to its value",
       {"--scope=signals", "--mode", "read-only", "--", "true"},
       unknown(R"("--scope=signals")")},
      {"scan fault before the socket check",
       {"--mode", "read-only", "--allow-socket", "/s", "--scope", "x", "--", "true"},
       not_a_scope(R"("x")")},
  };
  for (const Case& c : cases) expect_parses_to(c);
}

TEST(ParseInvocation, AcceptsHiddenPathsAndReadDirectoriesInEitherMode) {
  constexpr auto RO = SandboxMode::ReadOnly;
  constexpr auto WW = SandboxMode::WorkspaceWrite;
  const Case cases[] = {
      {"hidden paths in read-only, kept as given, duplicates and order too",
       {"--hide", "/h/.ssh", "--mode", "read-only", "--hide", "//h//.netrc/", "--hide", "/h/.ssh",
        "--", "true"},
       narrowed(RO, {}, {"/h/.ssh", "//h//.netrc/", "/h/.ssh"}, {})},
      {"read directories kept as given, . and .. too",
       {"--mode", "read-only", "--read", "/usr", "--read", "/a/../b/.", "--", "true"},
       narrowed(RO, {}, {}, {"/usr", "/a/../b/."})},
      {"both among roots in workspace-write",
       {"--read", "/usr", "--mode", "workspace-write", "--root", "/w", "--hide", "/w2/.env", "--",
        "true"},
       narrowed(WW, {"/w"}, {"/w2/.env"}, {"/usr"})},
      {"names that only look like . or ..",
       {"--mode", "read-only", "--hide", "/h/.../..x/.a", "--", "true"},
       narrowed(RO, {}, {"/h/.../..x/.a"}, {})},
      {"the root of the tree",
       {"--mode", "read-only", "--hide", "/", "--", "true"},
       narrowed(RO, {}, {"/"}, {})},
      {"bytes that are not UTF-8",
       {"--mode", "read-only", "--hide", "/h\xFF", "--read", "/r\xFF", "--", "true"},
       narrowed(RO, {}, {"/h\xFF"}, {"/r\xFF"})},
  };
  for (const Case& c : cases) expect_parses_to(c);
}

TEST(ParseInvocation, RejectsBadHiddenPathsAndReadDirectories) {
  const Case cases[] = {
      {"hide as the last argument", {"--mode", "read-only", "--hide"}, HIDE_NEEDS_A_PATH},
      {"relative hidden path", {"--hide", "h/.ssh", "--", "true"}, hidden_not_absolute("h/.ssh")},
      {"empty hidden path", {"--hide", ""}, hidden_not_absolute("")},
      {"hidden path with ..", {"--hide", "/h/../etc"}, hidden_not_resolved("/h/../etc")},
      {"hidden path ending in .", {"--hide", "/h/."}, hidden_not_resolved("/h/.")},
      {"hidden path value is the next argument whatever it is",
       {"--hide", "--", "true"},
       hidden_not_absolute("--")},
      {"hidden path not UTF-8, shown plain",
       {"--hide", "x\xFF"},
       hidden_not_absolute("x\xEF\xBF\xBD")},
      {"read as the last argument", {"--mode", "read-only", "--read"}, READ_NEEDS_A_DIRECTORY},
      {"relative read directory", {"--read", "usr"}, read_not_absolute("usr")},
      {"read value is the next argument whatever it is",
       {"--read", "--mode", "read-only", "--", "true"},
       read_not_absolute("--mode")},
      {"option joined to its value", {"--hide=/h", "--"}, unknown(R"("--hide=/h")")},
      {"with --probe", {"--probe", "--hide", "/h"}, PROBE_STANDS_ALONE},
      {"read directory with --probe", {"--read", "/usr", "--probe"}, PROBE_STANDS_ALONE},
  };
  for (const Case& c : cases) expect_parses_to(c);
}

// The report channel is not compared for these rows, because expect_parses_to returns before it
// calls find_report_fd.
TEST(ParseInvocation, AcceptsProbeRequests) {
  const Case cases[] = {
      {"probe", {"--probe"}, ProbeRequest{}},
      {"probe twice", {"--probe", "--probe"}, ProbeRequest{}},
  };
  for (const Case& c : cases) expect_parses_to(c);
}

// Arguments are judged from left to right and the first fault ends the scan: `--root r --mode`
// reports the relative root and never gets to the missing mode value.
TEST(ParseInvocation, RejectsWhatTheScanFinds) {
  // Raw literals hold the escapes as the message prints them: \n there is a backslash and an n,
  // since the value is shown escaped. Rows expecting U+FFFD use ordinary literals, because \xEF is
  // not turned into a byte inside a raw one. In `--report-fd 9 --report-fd 5` the 9 is refused
  // even though 5 would have replaced it.
  const Case cases[] = {
      {"mode as the last argument", {"--mode"}, MODE_NEEDS_A_VALUE},
      {"mode value not UTF-8", {"--mode", "read-only\xFF", "--", "true"}, MODE_NEEDS_A_VALUE},
      {"full is not a confined mode", {"--mode", "full", "--", "true"}, not_a_mode(R"("full")")},
      {"mode words are case-sensitive",
       {"--mode", "Read-Only", "--", "true"},
       not_a_mode(R"("Read-Only")")},
      {"mode value is the next argument whatever it is",
       {"--mode", "--root", "/w", "--", "true"},
       not_a_mode(R"("--root")")},
      {"mode value shown escaped",
       {"--mode", "read-only\n\"x\"\\"},
       not_a_mode(R"("read-only\n\"x\"\\")")},
      {"empty mode value", {"--mode", "", "--", "true"}, not_a_mode(R"("")")},
      {"root as the last argument",
       {"--mode", "workspace-write", "--root"},
       ROOT_NEEDS_A_DIRECTORY},
      {"relative root", {"--root", "relative/dir"}, not_absolute("relative/dir")},
      {"empty root", {"--root", ""}, not_absolute("")},
      {"root value is the next argument whatever it is",
       {"--mode", "workspace-write", "--root", "--", "true"},
       not_absolute("--")},
      {"relative root not UTF-8, shown plain",
       {"--root", "w\xFF\"x\""},
       not_absolute("w\xEF\xBF\xBD\"x\"")},
      {"nothing after --", {"--mode", "read-only", "--"}, NOTHING_TO_RUN},
      {"option joined to its value",
       {"--mode=read-only", "--", "true"},
       unknown(R"("--mode=read-only")")},
      {"lone dash", {"-", "--", "true"}, unknown(R"("-")")},
      {"empty argument", {"", "--mode", "read-only", "--", "true"}, unknown(R"("")")},
      {"help request", {"--help"}, unknown(R"("--help")")},
      {"version request", {"--version"}, unknown(R"("--version")")},
      {"short option", {"-m", "read-only"}, unknown(R"("-m")")},
      {"option names are case-sensitive", {"--Probe"}, unknown(R"("--Probe")")},
      {"command without --", {"--mode", "read-only", "true"}, unknown(R"("true")")},
      {"argument not UTF-8",
       {"--mode", "read-only", "\xC3", "--", "true"},
       unknown("\"\xEF\xBF\xBD\"")},
      {"argument with a control character", {"\x1B[0m"}, unknown(R"("\u{1b}[0m")")},
      {"leftmost fault wins: unknown before bad mode",
       {"--bogus", "--mode", "full"},
       unknown(R"("--bogus")")},
      {"leftmost fault wins: bad mode before unknown",
       {"--mode", "full", "--bogus"},
       not_a_mode(R"("full")")},
      {"leftmost fault wins: relative root before missing mode value",
       {"--root", "r", "--mode"},
       not_absolute("r")},
      {"report channel as the last argument",
       {"--mode", "read-only", "--report-fd"},
       REPORT_FD_NEEDS_A_DESCRIPTOR},
      {"report channel value is the next argument whatever it is",
       {"--report-fd", "--mode", "read-only", "--", "true"},
       not_a_descriptor(R"("--mode")")},
      {"report channel not a number", {"--report-fd", "fd5"}, not_a_descriptor(R"("fd5")")},
      {"report channel empty", {"--report-fd", ""}, not_a_descriptor(R"("")")},
      {"report channel with a sign", {"--report-fd", "+5"}, not_a_descriptor(R"("+5")")},
      {"report channel negative", {"--report-fd", "-1"}, not_a_descriptor(R"("-1")")},
      {"report channel with a space", {"--report-fd", "5 "}, not_a_descriptor(R"("5 ")")},
      {"report channel beyond an int",
       {"--report-fd", "2147483648"},
       not_a_descriptor(R"("2147483648")")},
      {"report channel not UTF-8", {"--report-fd", "5\xFF"}, not_a_descriptor("\"5\xEF\xBF\xBD\"")},
      {"report channel on standard input", {"--report-fd", "0"}, standard_stream("0")},
      {"report channel on standard output", {"--report-fd", "1"}, standard_stream("1")},
      {"report channel on standard error", {"--report-fd", "02"}, standard_stream("02")},
      {"report channel not open for writing", {"--report-fd", "9"}, not_writable("9")},
      {"every report channel is checked, not only the last",
       {"--report-fd", "9", "--report-fd", "5", "--mode", "read-only", "--", "true"},
       not_writable("9")},
      {"scan fault before the probe check",
       {"--probe", "--mode", "bogus"},
       not_a_mode(R"("bogus")")},
      {"scan fault before the read-only check",
       {"--mode", "read-only", "--root", "/w", "--bogus", "--", "true"},
       unknown(R"("--bogus")")},
  };
  for (const Case& c : cases) expect_parses_to(c);
}

// The rows fix the order of the checks made after a clean scan: --probe with company, missing
// command, missing mode, roots in read-only, then sockets without path-sockets. Moving a check
// changes which message a doubly wrong command line gets.
TEST(ParseInvocation, RejectsIncompleteOrContradictoryRequestsInOrder) {
  // Most of these pairs are settled by a row that breaks both rules: `--mode read-only --root /w
  // --allow-socket /s -- true` has a forbidden root and an unscoped socket, and the root is
  // reported.
  const Case cases[] = {
      {"no arguments", {}, COMMAND_REQUIRED},
      {"mode alone: the missing command comes first", {"--mode", "read-only"}, COMMAND_REQUIRED},
      {"root alone: the missing command comes first", {"--root", "/w"}, COMMAND_REQUIRED},
      {"command without a mode", {"--", "true"}, MODE_REQUIRED},
      {"roots without a mode", {"--root", "/w", "--", "true"}, MODE_REQUIRED},
      {"read-only with a root",
       {"--mode", "read-only", "--root", "/w", "--", "true"},
       READ_ONLY_WITH_ROOTS},
      {"last mode decides: read-only after workspace-write",
       {"--mode", "workspace-write", "--root", "/w", "--mode", "read-only", "--", "true"},
       READ_ONLY_WITH_ROOTS},
      {"probe with a mode", {"--probe", "--mode", "read-only"}, PROBE_STANDS_ALONE},
      {"probe with a root", {"--probe", "--root", "/x"}, PROBE_STANDS_ALONE},
      {"probe with a command", {"--probe", "--", "true"}, PROBE_STANDS_ALONE},
      {"probe with a report channel", {"--probe", "--report-fd", "5"}, PROBE_STANDS_ALONE},
      {"probe last among the options",
       {"--mode", "read-only", "--probe", "--", "true"},
       PROBE_STANDS_ALONE},
      {"probe with a scope", {"--probe", "--scope", "signals"}, PROBE_STANDS_ALONE},
      {"probe with a socket", {"--allow-socket", "/s", "--probe"}, PROBE_STANDS_ALONE},
      {"sockets without any scope",
       {"--mode", "read-only", "--allow-socket", "/s", "--", "true"},
       ALLOW_SOCKET_WITHOUT_PATH_SOCKETS},
      {"sockets with the other scopes only",
       {"--mode", "read-only", "--scope", "signals", "--scope", "abstract-sockets",
        "--allow-socket", "/s", "--", "true"},
       ALLOW_SOCKET_WITHOUT_PATH_SOCKETS},
      {"the missing mode before the sockets' scope",
       {"--allow-socket", "/s", "--", "true"},
       MODE_REQUIRED},
      {"roots in read-only before the sockets' scope",
       {"--mode", "read-only", "--root", "/w", "--allow-socket", "/s", "--", "true"},
       READ_ONLY_WITH_ROOTS},
  };
  for (const Case& c : cases) expect_parses_to(c);
}

// The pre-scan finds the channel of a command line the parser rejects, so
// that the usage error reaches it.
TEST(FindReportFd, ReadsTheOptionsAsTheParserDoesPastAnyFault) {
  struct FdCase {
    const char* name;
    std::vector<std::string_view> args;
    std::optional<int> fd;
  };
  const FdCase cases[] = {
      {"none", {"--mode", "read-only", "--", "true"}, std::nullopt},
      {"fault after the option", {"--report-fd", "5", "--bogus"}, 5},
      {"fault before the option", {"\xFF", "--bogus", "--report-fd", "5"}, 5},
      {"fault in another option's value", {"--mode", "full", "--report-fd", "5"}, 5},
      {"the last usable one", {"--report-fd", "5", "--report-fd", "7", "--report-fd", "9"}, 7},
      {"a bad value does not end the scan", {"--report-fd", "x", "--report-fd", "5"}, 5},
      {"a standard stream is never the channel", {"--report-fd", "2"}, std::nullopt},
      {"not open for writing", {"--report-fd", "9"}, std::nullopt},
      {"the value of --mode", {"--mode", "--report-fd", "5"}, std::nullopt},
      {"the value of --root", {"--root", "--report-fd", "5"}, std::nullopt},
      {"the value of --report-fd", {"--report-fd", "--report-fd", "5"}, std::nullopt},
      {"the value of --scope", {"--scope", "--report-fd", "5"}, std::nullopt},
      {"the value of --allow-socket", {"--allow-socket", "--report-fd", "5"}, std::nullopt},
      {"the value of --hide", {"--hide", "--report-fd", "5"}, std::nullopt},
      {"the value of --read", {"--read", "--report-fd", "5"}, std::nullopt},
      {"-- as the value of --root", {"--root", "--", "--report-fd", "5"}, 5},
      {"after -- it is the command's",
       {"--mode", "read-only", "--", "--report-fd", "5"},
       std::nullopt},
      {"without a value", {"--report-fd"}, std::nullopt},
      {"with --probe", {"--probe", "--report-fd", "5"}, 5},
  };
  for (const FdCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_report_fd(c.args, five_and_seven_writable), c.fd);
  }
}

}  // namespace
}  // namespace qls
