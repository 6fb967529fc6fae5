#include "main/launch.h"

#include <cerrno>

namespace qls {
// Placeholder until the launch lands.
int launch_command(const std::vector<std::string>&) { return ENOSYS; }
}  // namespace qls
