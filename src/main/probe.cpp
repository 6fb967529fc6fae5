// SPDX-License-Identifier: Apache-2.0
#include "main/probe.h"

#include <optional>
#include <utility>

#include "common/output.h"
#include "main/exit_status.h"
#include "main/preflight.h"
#include "main/version.h"

namespace qls {

std::string probe_line(const ProbeReport& report) {
  std::string line = R"({"version":")";
  // VERSION goes in unescaped, so it must hold no character that JSON would escape.
  line += VERSION;
  line += R"(","landlock_abi":)";
  line += std::to_string(report.landlock_abi);
  line += ",\"supported\":";
  line += report.supported ? "true" : "false";
  line += "}\n";
  return line;
}

int run_probe() {
  ProbeReport report;
  std::optional<ConfineError> reason;
  {
    Preflight preflight = run_preflight_checks();
    report = {preflight.landlock_abi, preflight.filter.ok()};
    // Moved out before the block ends, because the preflight is destroyed there and the reason is
    // still needed after the report line. It is set exactly when `supported` is false, so it also
    // decides the exit status below.
    if (!report.supported) reason = std::move(preflight.filter).error();
  }  // A compiled program is released here: the probe installs nothing.
  write_or_exit(Stream::Stdout, probe_line(report));
  if (!reason) return STATUS_SUPPORTED;
  write_or_exit(Stream::Stderr, cannot_confine_report(*reason));
  return STATUS_CANNOT_CONFINE;
}

}  // namespace qls
