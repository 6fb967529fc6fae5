// SPDX-License-Identifier: Apache-2.0
// The launcher's own exit statuses.
#pragma once

namespace qls {

inline constexpr int STATUS_SUPPORTED = 0;
inline constexpr int STATUS_CANNOT_CONFINE = 120;
inline constexpr int STATUS_USAGE = 121;
inline constexpr int STATUS_CANNOT_RUN = 126;
inline constexpr int STATUS_NOT_FOUND = 127;

}  // namespace qls
