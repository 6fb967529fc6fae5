// SPDX-License-Identifier: Apache-2.0
// Finding the program of a command: which paths are tried, in which order,
// and which error a search that found nothing ends with. Pure: the tries
// themselves are made by the function the caller passes in.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

namespace qls {

// Searched for a bare name when PATH is not set.
inline constexpr std::string_view DEFAULT_SEARCH_PATH = "/usr/local/bin:/bin:/usr/bin";

// The longest bare name that can still name a file in a directory.
inline constexpr std::size_t NAME_MAX_BYTES = 255;

// Combines the errors of the failed tries of one search.
class SearchOutcome {
 public:
  // Records a failed try and tells whether the search goes on to the next
  // candidate. A candidate that is refused or missing says nothing about the
  // next one; any other error (a file of unknown format, say) is the answer.
  [[nodiscard]] bool go_on_after(int error_number) {
    last_error_ = error_number;
    if (error_number == EACCES) refused_ = true;
    return error_number == EACCES || error_number == ENOENT || error_number == ENOTDIR;
  }

  // The error of a search that tried every candidate. A refusal seen on the
  // way outweighs a later "not found": a program behind a directory that
  // cannot be searched is reported as refused, not as missing.
  [[nodiscard]] int exhausted_error() const { return refused_ ? EACCES : last_error_; }

 private:
  int last_error_ = ENOENT;
  bool refused_ = false;
};

// Tries the candidates of `name` in order with `try_exec`, which takes a
// NUL-terminated path and answers as a kernel call does: -errno when the
// try fails (a successful try does not return). `path_variable` is the
// value of PATH, or null when it is not set. Returns the error of the
// launch, as -errno.
//
// Every candidate is built in one buffer sized up front for the longest of
// them, so the search allocates once however long PATH is.
template <typename TryExec>
long search_program(const std::string& name, const char* path_variable, TryExec&& try_exec) {
  if (name.empty()) return -ENOENT;
  if (name.find('/') != std::string::npos) return try_exec(name.c_str());
  if (name.size() > NAME_MAX_BYTES) return -ENAMETOOLONG;

  const std::string_view directories =
      path_variable != nullptr ? std::string_view(path_variable) : DEFAULT_SEARCH_PATH;
  std::string candidate;
  // The longest candidate: the whole list as one directory (or "."), "/", the name.
  candidate.reserve(directories.size() + 2 + name.size());

  SearchOutcome outcome;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(directories.find(':', start), directories.size());
    const std::string_view directory = directories.substr(start, end - start);
    // An empty entry is the current directory.
    candidate.assign(directory.empty() ? std::string_view(".") : directory);
    candidate += '/';
    candidate += name;
    const long tried = try_exec(candidate.c_str());
    if (!outcome.go_on_after(static_cast<int>(-tried))) return tried;
    if (end == directories.size()) return -outcome.exhausted_error();
    start = end + 1;
  }
}

}  // namespace qls
