// SPDX-License-Identifier: Apache-2.0
// Texts joined at compile time, for messages that must exist before any
// code runs or be written from a signal handler, where nothing may be
// allocated: the usage text and the stack-overflow report.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace qls {

// JoinedText<A, B, ...>::TEXT is A, B, ... one after the other, in static
// storage. Each part is a namespace-scope constexpr std::string_view.
template <const std::string_view&... Parts>
struct JoinedText {
  static constexpr std::size_t SIZE = (Parts.size() + ...);
  static constexpr std::array<char, SIZE> BYTES = [] {
    std::array<char, SIZE> bytes{};
    std::size_t at = 0;
    for (const std::string_view part : {Parts...}) {
      for (const char byte : part) bytes[at++] = byte;
    }
    return bytes;
  }();
  static constexpr std::string_view TEXT{BYTES.data(), SIZE};
};

}  // namespace qls
