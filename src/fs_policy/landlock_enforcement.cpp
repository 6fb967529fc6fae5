// SPDX-License-Identifier: Apache-2.0
#include "fs_policy/landlock_enforcement.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/os_error.h"
#include "fs_policy/landlock_abi.h"
#include "fs_policy/landlock_isolation.h"

namespace qls {

namespace {

constexpr std::string_view CREATE_RULESET_FAILED = "Landlock: failed to create a ruleset: ";
constexpr std::string_view CHECK_FD_TYPE_FAILED =
    "Landlock: failed to check file descriptor type: ";
constexpr std::string_view ADD_RULE_FAILED = "Landlock: failed to add a rule: ";
constexpr std::string_view SET_NO_NEW_PRIVS_FAILED = "Landlock: failed to set no_new_privs: ";
constexpr std::string_view RESTRICT_SELF_FAILED =
    "Landlock: failed to restrict the calling thread: ";
constexpr std::string_view NOT_ENFORCED = "Landlock did not enforce the ruleset on this kernel";

// `message` followed by the system error of a failed kernel call (-errno).
ConfineError kernel_failure(std::string_view message, long result) {
  const int error_number = static_cast<int>(-result);
  std::string text(message);
  text += os_error_text(error_number);
  return ConfineError{std::move(text), error_number};
}

EnforcementLevel starting_level(const AccessPolicy& policy, const landlock_ruleset_attr& handled) {
  if (handled.handled_access_fs == 0) return EnforcementLevel::Unenforced;
  // The rights handled only where known do not count.
  const std::uint64_t net_kept = handled.handled_access_net & policy.handled_access_net;
  if (handled.handled_access_fs == policy.handled_access_fs &&
      net_kept == policy.handled_access_net && handled.scoped == policy.scoped) {
    return EnforcementLevel::Full;
  }
  return EnforcementLevel::Partial;
}

// Adds one rule to the ruleset (when there is one) after trimming its rights
// for the kind of file the path names and for the ABI. A path that does not
// exist or cannot be opened only loses its rule. The path descriptor is the
// only one open while this runs, and it is closed before it returns.
ConfineStatus add_path_rule(LandlockKernel& kernel, const UniqueFd& ruleset, LandlockAbi abi,
                            const PathRule& rule, EnforcementLevel& level) {
  struct stat status {};
  if (rule.stat_first && kernel.stat(rule.path.c_str(), status) < 0) return Done{};

  const long opened = kernel.open_path(rule.path.c_str());
  if (opened < 0) return Done{};
  const UniqueFd path_fd(static_cast<int>(opened), kernel);

  // Directory rights on anything else are meaningless and the kernel refuses
  // them, so a non-directory keeps only what applies to a file.
  std::uint64_t access = rule.allowed_access;
  if (kernel.fstat(path_fd.get(), status) == 0 && !S_ISDIR(status.st_mode)) {
    access &= FS_FILE_SET;
  }

  // The check right before adding: what the kernel will judge the rule by.
  if (const long checked = kernel.fstat(path_fd.get(), status); checked < 0) {
    return kernel_failure(CHECK_FD_TYPE_FAILED, checked);
  }
  if (!S_ISDIR(status.st_mode)) {
    const std::uint64_t kept = access & FS_FILE_SET;
    level = merge_enforcement(level, level_kept(access, kept));
    access = kept;
  }

  const std::uint64_t known = access & supported_access_fs(abi);
  level = merge_enforcement(level, level_kept(access, known));
  // The kernel refuses a rule without rights, so one that keeps none is left
  // out, and counts as dropped. The launcher's own policy never gets here:
  // each of its rules asks for rights that every ABI knows. Any other policy
  // can, by asking only for rights this kernel lacks or only for directory
  // rights on a file.
  if (known == 0) return Done{};

  return add_rule_on(kernel, ruleset, path_fd.get(), known);
}

}  // namespace

ConfineStatus add_rule_on(LandlockKernel& kernel, const UniqueFd& ruleset, int fd,
                          std::uint64_t access) {
  if (!ruleset.valid() || access == 0) return Done{};
  const landlock_path_beneath_attr beneath{.allowed_access = access, .parent_fd = fd};
  if (const long added =
          kernel.landlock_add_rule(ruleset.get(), LANDLOCK_RULE_PATH_BENEATH, beneath, 0U);
      added != 0) {
    return kernel_failure(ADD_RULE_FAILED, added);
  }
  return Done{};
}

Result<EnforcementLevel, ConfineError> apply_access_policy(const AccessPolicy& policy,
                                                           LandlockKernel& kernel,
                                                           const HidingListings& listings) {
  // An earlier answer is not trusted: the ABI is asked again right here.
  const LandlockAbi abi = effective_abi(query_landlock_abi(kernel));

  // Isolation the caller asked for is never trimmed: a kernel that lacks a
  // part of it ends the step here, before anything is confined. Without
  // Landlock at all the step fails below as it always does.
  if (abi > 0) {
    if (ConfineStatus known = check_isolation_known(policy, abi); !known.ok()) {
      return std::move(known).error();
    }
  }

  const landlock_ruleset_attr handled{
      .handled_access_fs = policy.handled_access_fs & supported_access_fs(abi),
      .handled_access_net = (policy.handled_access_net | policy.handled_access_net_where_known) &
                            supported_access_net(abi),
      .scoped = policy.scoped & supported_scoped(abi),
  };
  EnforcementLevel level = starting_level(policy, handled);

  // Without a ruleset no Landlock call is made at all, but the rules are
  // still examined and no_new_privs still set, so the outcome is the same
  // sequence of steps on every kernel.
  UniqueFd ruleset;
  if (level != EnforcementLevel::Unenforced) {
    const long created = kernel.landlock_create_ruleset(handled, sizeof handled, 0U);
    if (created < 0) return kernel_failure(CREATE_RULESET_FAILED, created);
    ruleset = UniqueFd(static_cast<int>(created), kernel);
  }

  for (const PathRule& rule : policy.rules) {
    if (ConfineStatus added = add_path_rule(kernel, ruleset, abi, rule, level); !added.ok()) {
      return std::move(added).error();
    }
  }
  if (ConfineStatus added = add_hiding_rules(kernel, ruleset, abi, policy, listings, level);
      !added.ok()) {
    return std::move(added).error();
  }

  // The kernel refuses landlock_restrict_self to a process that could still
  // gain privileges through execve, unless it holds CAP_SYS_ADMIN.
  if (const long set = kernel.set_no_new_privs(); set < 0) {
    // Only a kernel that knows no such flag at all, and so no Landlock
    // either, may go on; the missing ruleset then ends the step below.
    const long current = kernel.get_no_new_privs();
    if (ruleset.valid() || current == 0 || current == 1) {
      return kernel_failure(SET_NO_NEW_PRIVS_FAILED, set);
    }
  }

  EnforcementLevel enforced = EnforcementLevel::Unenforced;
  if (ruleset.valid()) {
    if (const long restricted = kernel.landlock_restrict_self(ruleset.get(), 0U); restricted != 0) {
      return kernel_failure(RESTRICT_SELF_FAILED, restricted);
    }
    enforced = level;
    ruleset.reset();
  }

  if (enforced == EnforcementLevel::Unenforced) return ConfineError{std::string(NOT_ENFORCED)};
  return enforced;
}

Result<HidingListings, HideFailure> read_hiding_listings(const AccessPolicy& policy) {
  if (policy.hiding.empty()) return HidingListings{};
  // The real kernel holds no state: the descriptors it opens here are
  // closed with close(2), through the owner's default.
  RealLandlockKernel kernel;
  Result<HidingListings, HideFailure> read = read_hiding_listings(policy, kernel);
  if (!read.ok()) return std::move(read).error();
  for (HidingListings::Folder& folder : read.value().folders) {
    if (folder.fd.valid()) folder.fd = UniqueFd(folder.fd.release());
  }
  return read;
}

ConfineStatus apply_access_policy(const AccessPolicy& policy, const HidingListings& listings) {
  RealLandlockKernel kernel;
  Result<EnforcementLevel, ConfineError> applied = apply_access_policy(policy, kernel, listings);
  if (!applied.ok()) return std::move(applied).error();
  return Done{};
}

}  // namespace qls
