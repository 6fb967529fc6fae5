// SPDX-License-Identifier: Apache-2.0
// The refusal rows whole, texts and all, for the reference page's generator
// and the tests; the launcher never links this file.
#include "syscall_filter/refusal_rows.h"
#include "syscall_filter/refusal_table.h"

namespace qls {

std::span<const Refusal> x86_64_refusals() { return refusal_rows::ROWS; }

std::span<const Refusal> aarch64_refusals() { return refusal_rows::AARCH64_ROWS; }

}  // namespace qls
