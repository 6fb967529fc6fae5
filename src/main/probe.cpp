#include "main/probe.h"

#include "common/output.h"
#include "main/exit_status.h"
#include "main/preflight.h"

namespace qls {

std::string probe_line(const ProbeReport& report) {
  std::string line = "{\"version\":\"" QLS_VERSION "\",\"landlock_abi\":";
  line += std::to_string(report.landlock_abi);
  line += ",\"supported\":";
  line += report.supported ? "true" : "false";
  line += "}\n";
  return line;
}

int run_probe() {
  Preflight preflight = run_preflight_checks();
  const bool supported = preflight.filter.ok();
  // The compiled program is of no further use: the probe installs nothing.
  write_or_exit(Stream::Stdout, probe_line({preflight.landlock_abi, supported}));
  if (supported) return STATUS_SUPPORTED;
  write_or_exit(Stream::Stderr, cannot_confine_report(preflight.filter.error()));
  return STATUS_CANNOT_CONFINE;
}

}  // namespace qls
