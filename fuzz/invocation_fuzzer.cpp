// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary argument vectors to parse_invocation and holds the result,
// the report channel the pre-scan finds, and the text of every message it
// can lead to (on standard error and on the channel) against a model of the
// command line written here from its description.
//
// Input: the arguments after argv[0], separated by NUL bytes (the kernel's
// argument strings cannot hold one), after one leading byte. When that byte
// is 0xFF, the last argument is repeated until it is 128 KiB long, the most
// the kernel passes in one argument; rarely, since such a run is slow.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/output.h"
#include "fuzz_check.h"
#include "main/command_line.h"
#include "main/display.h"
#include "main/report_channel.h"
#include "text_reference.h"

namespace qls::fuzzing {
namespace {

constexpr std::size_t HUGE_ARGUMENT = std::size_t{128} * 1024;

std::vector<std::string> split_arguments(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments;
  if (size == 0) return arguments;
  const bool stretch = data[0] == 0xFF;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  // Each NUL ends an argument; bytes after the last NUL make one more.
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t end = rest.find('\0', start);
    if (end == std::string_view::npos) end = rest.size();
    arguments.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }
  if (stretch && !arguments.empty() && !arguments.back().empty()) {
    const std::string piece = arguments.back();
    while (arguments.back().size() < HUGE_ARGUMENT) arguments.back() += piece;
  }
  return arguments;
}

// What the model expects: Probe, Run, or a usage error. A message that shows
// an argument in quoted form is given by its two fixed parts and the
// argument, so the quoted form can be checked on its own terms.
struct ExpectedRun {
  SandboxMode mode;
  std::vector<std::string> roots;
  std::vector<std::string> command;
  std::optional<int> report_fd;
  std::vector<std::string> scopes;  // as given, repeats included
  std::vector<std::string> sockets;
  std::vector<std::string> hidden;
  std::vector<std::string> read_dirs;
};
struct ExpectedError {
  std::string before;
  std::optional<std::string> quoted;  // the argument shown in quoted form, if any
  std::string after;
};
using Expected = std::variant<ProbeRequest, ExpectedRun, ExpectedError>;

ExpectedError fixed(std::string_view text) { return ExpectedError{std::string(text), {}, ""}; }

// The process the model stands for: a descriptor is open for writing when
// its number is odd, whatever the process running the fuzzer has open.
bool odd_is_writable(int fd) { return fd % 2 == 1; }

// A --report-fd value as the model reads it: the descriptor, or the error.
std::variant<int, ExpectedError> model_report_fd(const std::string& v) {
  const bool digits = !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
  const std::string significant =
      digits ? v.substr(std::min(v.find_first_not_of('0'), v.size() - 1)) : "";
  // Ten digits or fewer, then no more than INT_MAX.
  const bool fits = digits && (significant.size() < 10 ||
                               (significant.size() == 10 && significant <= "2147483647"));
  if (!fits) return ExpectedError{"--report-fd ", v, " is not a descriptor number"};
  const int fd = std::stoi(significant);
  if (fd <= 2) {
    return fixed("--report-fd " + v +
                 " is a standard stream, which the command keeps; the report needs a descriptor "
                 "of its own");
  }
  if (!odd_is_writable(fd)) return fixed("--report-fd " + v + " is not open for writing");
  return fd;
}

// The channel of any command line, as the model finds it: the last
// --report-fd before -- (in option position) whose value the model accepts.
std::optional<int> model_find_report_fd(const std::vector<std::string>& args) {
  std::optional<int> found;
  for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    const std::string& a = args[i];
    if (a != "--mode" && a != "--root" && a != "--report-fd" && a != "--scope" &&
        a != "--allow-socket" && a != "--hide" && a != "--read") {
      continue;
    }
    if (++i == args.size()) break;
    if (a != "--report-fd") continue;
    const auto fd = model_report_fd(args[i]);
    if (const int* number = std::get_if<int>(&fd)) found = *number;
  }
  return found;
}

Expected model_parse(const std::vector<std::string>& args) {
  std::optional<SandboxMode> mode;
  bool probe = false;
  std::vector<std::string> roots;
  std::optional<int> report_fd;
  std::vector<std::string> scopes;
  std::vector<std::string> sockets;
  std::vector<std::string> hidden;
  std::vector<std::string> read_dirs;
  std::optional<std::vector<std::string>> command;
  for (std::size_t i = 0; i < args.size() && !command; ++i) {
    const std::string& a = args[i];
    if (!reference_is_valid_utf8(a)) {
      return ExpectedError{"unknown argument ", a, "; the command comes after --"};
    }
    if (a == "--mode") {
      if (i + 1 == args.size() || !reference_is_valid_utf8(args[i + 1])) {
        return fixed("--mode needs a value");
      }
      const std::string& v = args[++i];
      if (v == "read-only") {
        mode = SandboxMode::ReadOnly;
      } else if (v == "workspace-write") {
        mode = SandboxMode::WorkspaceWrite;
      } else {
        return ExpectedError{"--mode ", v,
                             " is not a confined mode: the modes are read-only and "
                             "workspace-write (full never reaches the helper)"};
      }
    } else if (a == "--root") {
      if (i + 1 == args.size()) return fixed("--root needs a directory");
      const std::string& v = args[++i];
      if (v.empty() || v[0] != '/') {
        return fixed("--root " + reference_plain_form(v) +
                     " is not absolute; the caller resolves roots");
      }
      roots.push_back(v);
    } else if (a == "--report-fd") {
      if (i + 1 == args.size()) return fixed("--report-fd needs a descriptor");
      const auto fd = model_report_fd(args[++i]);
      if (const auto* error = std::get_if<ExpectedError>(&fd)) return *error;
      report_fd = std::get<int>(fd);
    } else if (a == "--scope") {
      if (i + 1 == args.size() || !reference_is_valid_utf8(args[i + 1])) {
        return fixed("--scope needs a value");
      }
      const std::string& v = args[++i];
      if (v != "signals" && v != "abstract-sockets" && v != "path-sockets") {
        return ExpectedError{
            "--scope ", v,
            " is not a scope: the scopes are signals, abstract-sockets and path-sockets"};
      }
      scopes.push_back(v);
    } else if (a == "--allow-socket") {
      if (i + 1 == args.size()) return fixed("--allow-socket needs a socket");
      const std::string& v = args[++i];
      if (v.empty() || v[0] != '/') {
        return fixed("--allow-socket " + reference_plain_form(v) +
                     " is not absolute; the caller resolves sockets");
      }
      sockets.push_back(v);
    } else if (a == "--hide") {
      if (i + 1 == args.size()) return fixed("--hide needs a path");
      const std::string& v = args[++i];
      if (v.empty() || v[0] != '/') {
        return fixed("--hide " + reference_plain_form(v) +
                     " is not absolute; the caller resolves hidden paths");
      }
      // A component "." or "..", between slashes or at either end.
      const std::string framed = v + "/";
      if (framed.find("/./") != std::string::npos || framed.find("/../") != std::string::npos) {
        return fixed("--hide " + reference_plain_form(v) +
                     " has a . or .. component; the caller resolves hidden paths");
      }
      hidden.push_back(v);
    } else if (a == "--read") {
      if (i + 1 == args.size()) return fixed("--read needs a directory");
      const std::string& v = args[++i];
      if (v.empty() || v[0] != '/') {
        return fixed("--read " + reference_plain_form(v) +
                     " is not absolute; the caller resolves directories");
      }
      read_dirs.push_back(v);
    } else if (a == "--probe") {
      probe = true;
    } else if (a == "--") {
      if (i + 1 == args.size()) return fixed("nothing to run after --");
      command.emplace(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    } else {
      return ExpectedError{"unknown argument ", a, "; the command comes after --"};
    }
  }
  if (probe) {
    if (mode || !roots.empty() || report_fd || !scopes.empty() || !sockets.empty() ||
        !hidden.empty() || !read_dirs.empty() || command) {
      return fixed("--probe stands alone");
    }
    return ProbeRequest{};
  }
  if (!command) return fixed("a command to run is required after --");
  if (!mode) return fixed("--mode is required");
  if (*mode == SandboxMode::ReadOnly && !roots.empty()) {
    return fixed("--root is for workspace-write; read-only writes nowhere but the devices");
  }
  const auto path_sockets = std::find(scopes.begin(), scopes.end(), "path-sockets");
  if (!sockets.empty() && path_sockets == scopes.end()) {
    return fixed(
        "--allow-socket is for --scope path-sockets; without it every unix socket is reachable");
  }
  return ExpectedRun{*mode, roots, *command, report_fd, scopes, sockets, hidden, read_dirs};
}

void check_quoted(std::string_view quoted, std::string_view argument);

void check_message(const std::string& message, const ExpectedError& expected) {
  if (!expected.quoted) {
    check(message == expected.before, "usage message differs from the model", message);
    return;
  }
  const bool framed = message.size() >= expected.before.size() + expected.after.size() &&
                      message.starts_with(expected.before) && message.ends_with(expected.after);
  check(framed, "usage message does not have the model's fixed parts", message);
  check_quoted(
      std::string_view(message).substr(
          expected.before.size(), message.size() - expected.before.size() - expected.after.size()),
      *expected.quoted);
}

void check_quoted(std::string_view quoted, std::string_view argument) {
  auto unquoted = unquote(quoted);
  check(unquoted.ok(), "not a quoted form", unquoted.ok() ? "" : unquoted.error().reason);
  check(unquoted.value().text == reference_plain_form(argument),
        "the quoted form does not undo to the plain form", std::string(quoted));
}

// Undoes the JSON string the channel carries, as the launcher writes it:
// only \" \\ and \u00xx escapes, no raw control character, the C1 ones
// (U+0080 to U+009F) included. Empty when the text is not such a string.
std::optional<std::string> json_unquote(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  text = text.substr(1, text.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '"') return std::nullopt;
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return std::nullopt;
    }
    if (byte != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    if (text[i] == '"' || text[i] == '\\') {
      out += text[i];
      continue;
    }
    if (text.substr(i, 3) != "u00" || i + 5 > text.size()) return std::nullopt;
    const std::string hex(text.substr(i + 3, 2));
    if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    const auto code_point = static_cast<unsigned>(std::stoul(hex, nullptr, 16));
    if (code_point < 0x80) {
      out += static_cast<char>(code_point);
    } else {
      out += static_cast<char>(0xC0 | (code_point >> 6));
      out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
    i += 4;
  }
  return out;
}

// The channel's line for a failure with `message`: the fixed members, and
// the message as a JSON string that undoes to its plain form.
void check_channel_line(int status, ReportStep step, int error_number, const std::string& message) {
  const std::string line = report_channel_line({status, step, error_number, message});
  const std::string head = R"({"status":)" + std::to_string(status) + R"(,"step":")" +
                           std::string(step_name(step)) + R"(","errno":)" +
                           (error_number != 0 ? std::to_string(error_number) : "null") +
                           R"(,"message":)";
  check(line.starts_with(head) && line.ends_with("}\n"), "channel line is not its template", line);
  if (!line.starts_with(head) || !line.ends_with("}\n")) return;
  const auto decoded =
      json_unquote(std::string_view(line).substr(head.size(), line.size() - head.size() - 2));
  check(decoded.has_value(), "channel message is not a JSON string of the launcher's form", line);
  check(decoded && *decoded == reference_plain_form(message),
        "channel message does not undo to the plain form", line);
}

void check_report(const UsageError& error) {
  const std::string report = usage_report(error);
  const std::string expected =
      std::string(PROGRAM_NAME) + ": " + error.message + "\n" + std::string(USAGE_TEXT) + "\n";
  check(report == expected, "usage report is not name, message and usage text", report);
  check(reference_is_valid_utf8(report), "usage report is not UTF-8", report);
}

// The roots reach one more message, the not-a-directory report, through a
// stat of each path; only the form of the message is judged, not the file
// system.
void check_roots_report(const std::vector<std::string>& roots) {
  const auto checked = check_write_roots(roots);
  if (checked.ok()) return;
  const std::string& message = checked.error().message;
  bool names_a_root = false;
  for (const std::string& root : roots) {
    names_a_root =
        names_a_root || message == "--root " + reference_plain_form(root) + " is not a directory";
  }
  check(names_a_root, "not-a-directory message names no root", message);
  check_report(checked.error());
}

// Likewise the allowed sockets, through a stat of each.
void check_sockets_report(const std::vector<std::string>& sockets) {
  const auto checked = check_allowed_sockets(sockets);
  if (checked.ok()) return;
  const std::string& message = checked.error().message;
  bool names_a_socket = false;
  for (const std::string& socket : sockets) {
    names_a_socket = names_a_socket || message == "--allow-socket " + reference_plain_form(socket) +
                                                      " is not a socket or a directory";
  }
  check(names_a_socket, "not-a-socket message names no socket", message);
  check_report(checked.error());
}

void run_one(const std::vector<std::string>& args) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  const auto parsed = parse_invocation(views, odd_is_writable);
  const Expected expected = model_parse(args);
  check(find_report_fd(views, odd_is_writable) == model_find_report_fd(args),
        "the pre-scan finds another channel than the model", "");

  if (const auto* error = std::get_if<ExpectedError>(&expected)) {
    check(!parsed.ok(), "accepted a command line the model rejects", error->before);
    check_message(parsed.error().message, *error);
    check_report(parsed.error());
    check_channel_line(121, ReportStep::Usage, 0, parsed.error().message);
    return;
  }
  check(parsed.ok(), "rejected a command line the model accepts",
        parsed.ok() ? "" : parsed.error().message);
  const Invocation& invocation = parsed.value();
  if (std::holds_alternative<ProbeRequest>(expected)) {
    check(std::holds_alternative<ProbeRequest>(invocation), "expected Probe", "");
    return;
  }
  const auto& run_expected = std::get<ExpectedRun>(expected);
  const auto* run = std::get_if<RunRequest>(&invocation);
  check(run != nullptr, "expected Run", "");
  check(run->mode == run_expected.mode, "mode differs", "");
  check(run->roots == run_expected.roots, "roots differ", "");
  check(run->command == run_expected.command, "command differs", "");
  check(run->report_fd == run_expected.report_fd, "report channel differs", "");
  check(run->sockets == run_expected.sockets, "sockets differ", "");
  check(run->hidden == run_expected.hidden, "hidden paths differ", "");
  check(run->read_dirs == run_expected.read_dirs, "read directories differ", "");
  const auto asked = [&run_expected](const char* word) {
    return std::find(run_expected.scopes.begin(), run_expected.scopes.end(), word) !=
           run_expected.scopes.end();
  };
  check(run->scopes.has(Scope::Signals) == asked("signals") &&
            run->scopes.has(Scope::AbstractSockets) == asked("abstract-sockets") &&
            run->scopes.has(Scope::PathSockets) == asked("path-sockets"),
        "scopes differ", "");

  // The program name is shown in plain form when it cannot be started.
  check(plain_form(run->command.front()) == reference_plain_form(run->command.front()),
        "plain form of the program differs", run->command.front());
  // The name reaches the channel raw in the plain form: line feeds, escape
  // sequences and all.
  check_channel_line(127, ReportStep::Launch, 2, "cannot run " + plain_form(run->command.front()));
  check_roots_report(run->roots);
  check_sockets_report(run->sockets);
}

}  // namespace
}  // namespace qls::fuzzing

// libFuzzer looks the entry point up by this name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qls::fuzzing::run_one(qls::fuzzing::split_arguments(data, size));
  return 0;
}
