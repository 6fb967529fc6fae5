#include "fs_policy/access_policy.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace qls {
// Placeholder until the enforcement lands: refuses, so nothing ever runs unconfined.
LandlockAbi query_landlock_abi() {
  const long abi = ::syscall(444, nullptr, 0, 1U);
  return abi > 0 ? static_cast<LandlockAbi>(abi) : 0;
}
AccessPolicy build_access_policy(SandboxMode, std::span<const WriteRoot>) { return {}; }
ConfineStatus apply_access_policy(const AccessPolicy&) {
  return ConfineError{"Landlock did not enforce the ruleset on this kernel"};
}
}  // namespace qls
