#include "main/command_line.h"

#include "common/output.h"

namespace qls {
// Placeholder until the parser lands.
Result<Invocation, UsageError> parse_invocation(std::span<const std::string_view> args) {
  if (args.size() == 1 && args[0] == "--probe") return Invocation{ProbeRequest{}};
  return UsageError{"a command to run is required after --"};
}
Result<Done, UsageError> check_write_roots(std::span<const WriteRoot>) { return Done{}; }
std::string usage_report(const UsageError& error) {
  std::string report(PROGRAM_NAME);
  report += ": ";
  report += error.message;
  report += '\n';
  report += USAGE_TEXT;
  report += '\n';
  return report;
}
}  // namespace qls
