// SPDX-License-Identifier: Apache-2.0
// Addresses the tests and their tools connect to and bind.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qls::testing {

// 127.0.0.1 at `port` (0: any free port, when binding).
inline sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A unix socket address: a path, or, after a leading '@', an abstract name
// (which the kernel tells by its first byte, NUL, and measures by `size`).
struct UnixAddress {
  sockaddr_un address{};
  socklen_t size = 0;
  [[nodiscard]] const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// Names too long for the address are cut short; the tests' names never are.
inline UnixAddress unix_address(std::string_view name) {
  UnixAddress unix;
  unix.address.sun_family = AF_UNIX;
  const std::size_t length = std::min(name.size(), sizeof unix.address.sun_path - 1);
  std::memcpy(unix.address.sun_path, name.data(), length);
  const bool abstract = name.starts_with('@');
  if (abstract) unix.address.sun_path[0] = '\0';
  // An abstract name has exactly its own bytes; a path ends at its NUL.
  unix.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (abstract ? 0 : 1));
  return unix;
}

}  // namespace qls::testing
