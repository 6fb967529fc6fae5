// SPDX-License-Identifier: Apache-2.0
// The audit architecture of the machine the tests are built for, for the
// filters the test tools install themselves.
#pragma once

#include <linux/audit.h>

#include <cstdint>

#include "common/build_target.h"

namespace qls::testing {

#if defined(__x86_64__)
inline constexpr std::uint32_t BUILD_AUDIT_ARCH = AUDIT_ARCH_X86_64;
#else
inline constexpr std::uint32_t BUILD_AUDIT_ARCH = AUDIT_ARCH_AARCH64;
#endif

}  // namespace qls::testing
