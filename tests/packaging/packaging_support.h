// SPDX-License-Identifier: Apache-2.0
// What the packaging tests share: scratch directories, the environment the
// example callers run in, and the output they are expected to print.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/landlock_hiding.h"
#include "support/run_program.h"

extern char** environ;

namespace qls::testing {

inline constexpr char VERSION[] = QLS_VERSION;
inline constexpr char NO_LANDLOCK_REASON[] =
    "this kernel has no Landlock \xE2\x80\x94 absent before Linux 5.13, or disabled at boot "
    "(`lsm=` without `landlock`); bubblewrap is the fallback";

// A fresh directory, removed with everything in it at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qls-packaging-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view text,
                       std::filesystem::perms mode = std::filesystem::perms(0644)) {
  std::ofstream(path, std::ios::binary) << text;
  std::filesystem::permissions(path, mode);
}

// This process's environment in the C locale, so that the messages of the
// commands the callers run (touch, for one) read the same everywhere.
inline std::vector<std::string> c_locale_environment() {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("LC_") || text.starts_with("LANG=") || text.starts_with("LANGUAGE=")) {
      continue;
    }
    result.emplace_back(text);
  }
  result.emplace_back("LC_ALL=C");
  return result;
}

enum class Caller { Python, Shell };

inline std::string python_caller() { return QLS_SOURCE_DIR "/examples/caller.py"; }
inline std::string shell_caller() { return QLS_SOURCE_DIR "/examples/caller.sh"; }

// Runs an example caller script against `launcher`. caller.py finds the
// client library in `python_path` when given, else beside the examples in
// the source tree.
inline RunOutcome run_caller(Caller caller, const std::string& script, const std::string& launcher,
                             RunOptions options = {}, const std::string& python_path = {}) {
  if (!options.environment) options.environment = c_locale_environment();
  // The library is not byte-compiled into the tree or the installed folder.
  options.environment->emplace_back("PYTHONDONTWRITEBYTECODE=1");
  if (!python_path.empty()) options.environment->push_back("PYTHONPATH=" + python_path);
  if (caller == Caller::Python) return run_program({QLS_PYTHON3, script, launcher}, options);
  return run_program({"/bin/sh", script, launcher}, options);
}

inline std::string probe_line(int abi, bool supported) {
  return std::string(R"({"version":")") + VERSION + R"(","landlock_abi":)" + std::to_string(abi) +
         R"(,"supported":)" + (supported ? "true" : "false") + "}";
}

// What a caller prints when this kernel confines: the probe, then one line
// per confined run.
// Whitespace runs, line breaks included, made single spaces: the manual
// page and CMake's messages wrap and indent their text.
inline std::string flowing(const std::string& text) {
  std::string result;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n';
    if (space && (result.empty() || result.back() == ' ')) continue;
    result += space ? ' ' : c;
  }
  return result;
}

inline std::string expected_supported_output() {
  const int abi = kernel_landlock_abi();
  std::string out = "probe: " + probe_line(abi, true) + "\n";
  out += std::string("confinement: supported (launcher ") + VERSION + ", Landlock ABI " +
         std::to_string(abi) + ")\n";
  out +=
      "read-only: cat WORKSPACE/note.txt: exit status 0; output: hello from the caller\n"
      "read-only: touch WORKSPACE/new.txt: exit status 1; error: touch: cannot touch "
      "'WORKSPACE/new.txt': Permission denied; WORKSPACE/new.txt absent\n"
      "workspace-write: touch WORKSPACE/new.txt: exit status 0; WORKSPACE/new.txt present\n"
      "workspace-write: touch OUTSIDE/new.txt: exit status 1; error: touch: cannot touch "
      "'OUTSIDE/new.txt': Permission denied; OUTSIDE/new.txt absent\n"
      "read-only: /nonexistent/tool: the launcher's status 127: cannot run /nonexistent/tool: "
      "No such file or directory (os error 2)\n"
      "read-only: the command ran in a session of its own\n";
  return out;
}

inline constexpr char FALLBACK[] =
    "fallback: nothing runs unconfined; use another sandbox, such as bubblewrap, or refuse the "
    "request";
inline constexpr int FALLBACK_STATUS = 3;

}  // namespace qls::testing
