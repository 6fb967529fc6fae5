// SPDX-License-Identifier: Apache-2.0
// Isolation from the user's other processes, as the command line asks for it:
// the Landlock scopes, and the pathname unix sockets the command may still
// reach when those made outside the sandbox are refused.
#pragma once

#include <string>

namespace qls {

enum class Scope : unsigned {
  Signals = 1U << 0,          // "signals": no signal to a process outside the sandbox
  AbstractSockets = 1U << 1,  // "abstract-sockets": no abstract unix socket made outside
  PathSockets = 1U << 2,      // "path-sockets": no pathname unix socket made outside, but
                              // those allowed one by one
};

// The scopes asked for; asking twice is asking once.
class ScopeSet {
 public:
  constexpr void add(Scope scope) { bits_ |= static_cast<unsigned>(scope); }
  [[nodiscard]] constexpr bool has(Scope scope) const {
    return (bits_ & static_cast<unsigned>(scope)) != 0;
  }
  [[nodiscard]] constexpr bool empty() const { return bits_ == 0; }
  friend constexpr bool operator==(ScopeSet, ScopeSet) = default;

 private:
  unsigned bits_ = 0;
};

// One `--allow-socket` argument: its bytes exactly as received (not
// necessarily UTF-8), never empty, beginning with '/', not normalised. A
// socket, or a directory whose sockets are all allowed.
using AllowedSocket = std::string;

}  // namespace qls
