// SPDX-License-Identifier: Apache-2.0
// The one convention by which the launcher meets the kernel: a call answers
// what the kernel returns on success and -errno on failure, so that a step
// reads `r = call(); if (r < 0) return failure(r);` and a scripted stand-in
// answers the same way.
#pragma once

#include <cerrno>

namespace qls {

// `result` as a call of that convention answers it. To be applied right
// after the call, before anything else can change errno.
inline long kernel_answer(long result) { return result < 0 ? -static_cast<long>(errno) : result; }

}  // namespace qls
