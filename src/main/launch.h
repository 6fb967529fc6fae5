// SPDX-License-Identifier: Apache-2.0
// Replacing the launcher's process image with the command.
#pragma once

#include <string>
#include <vector>

namespace qls {

// Does not return when the command starts. Otherwise returns -errno of the
// failed start. `command` holds at least one element.
long launch_command(const std::vector<std::string>& command);

}  // namespace qls
