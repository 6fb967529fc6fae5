// SPDX-License-Identifier: Apache-2.0
// The one machine the launcher is built for. The system-call numbers, the
// filter's architecture value, the byte order in which the filter reads an
// argument, the records in the kernel's layout and the stack pointer the
// overflow handler reads are all those of x86-64 Linux, and nothing else is
// written for another: a build for any other target stops here.
#pragma once

#if !defined(__linux__) || !defined(__x86_64__) || defined(__ILP32__) || \
    __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the launcher is written for x86-64 Linux (64-bit, little-endian) only"
#endif

#include <string_view>

namespace qls {

// The architecture, as the build names it.
inline constexpr std::string_view BUILD_ARCH = "x86_64";

}  // namespace qls
