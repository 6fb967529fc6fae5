// SPDX-License-Identifier: Apache-2.0
// Addresses the tests and their tools connect to and bind.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

namespace qls::testing {

// 127.0.0.1 at `port` (0: any free port, when binding).
inline sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace qls::testing
