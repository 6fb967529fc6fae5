// SPDX-License-Identifier: Apache-2.0
// The machines the launcher is built for: x86-64 and aarch64 Linux, both
// 64-bit and little-endian. What differs between them is chosen here and
// nowhere else: the name the filter's table is found by, and the register
// the overflow handler reads the stack pointer from. The system-call
// numbers come from the filter's table and Landlock's header, the records
// in the kernel's layout and the byte order in which the filter reads an
// argument are the same on both. A build for any other target stops here.
#pragma once

#if !defined(__linux__) || defined(__ILP32__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__ || \
    !(defined(__x86_64__) || defined(__aarch64__))
#error "the launcher is written for x86-64 and aarch64 Linux (64-bit, little-endian) only"
#endif

#include <ucontext.h>

#include <cstdint>
#include <string_view>

namespace qls {

#if defined(__x86_64__)
// The architecture, as the build names it.
inline constexpr std::string_view BUILD_ARCH = "x86_64";

// The stack pointer of an interrupted context.
inline std::uintptr_t interrupted_stack_pointer(const ucontext_t& context) {
  return static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RSP]);
}
#else
inline constexpr std::string_view BUILD_ARCH = "aarch64";

inline std::uintptr_t interrupted_stack_pointer(const ucontext_t& context) {
  return static_cast<std::uintptr_t>(context.uc_mcontext.sp);
}
#endif

}  // namespace qls
