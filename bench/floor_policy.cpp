// SPDX-License-Identifier: Apache-2.0
// Prints the C header that bench/floor.c is compiled with: the launcher's
// compiled filter, its Landlock call numbers and records' constants, and the
// rules and rights its access policy asks for, per ABI version, all taken
// from the launcher's own code at build time. So the floor makes the kernel
// do exactly the launcher's work, and follows every change to the filter or
// the rights without anyone copying it.
//
//   floor_policy OUTPUT
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/sandbox_mode.h"
#include "fs_policy/access_policy.h"
#include "fs_policy/landlock_abi.h"
#include "syscall_filter/syscall_filter.h"

namespace {

// A C string literal of any path's bytes.
std::string c_string(const std::string& bytes) {
  std::string text = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      text += escape;
    } else {
      text += c;
    }
  }
  return text + "\"";
}

void print_rights(std::FILE* out, const char* name, std::uint64_t (*rights_of)(qls::LandlockAbi)) {
  std::fprintf(out, "static const uint64_t %s[FLOOR_ABI_LAST_KNOWN + 1] = {", name);
  for (qls::LandlockAbi abi = 0; abi <= qls::LANDLOCK_ABI_LAST_KNOWN; ++abi) {
    std::fprintf(out, "%s0x%" PRIx64 "ULL", abi == 0 ? "" : ", ", rights_of(abi));
  }
  std::fprintf(out, "};\n");
}

int print_header(std::FILE* out) {
  auto built = qls::build_syscall_filter();
  if (!built.ok()) {
    std::fprintf(stderr, "floor_policy: %s\n", built.error().text.c_str());
    return 1;
  }
  const std::vector<sock_filter> program = std::move(built).value().instructions;
  const qls::AccessPolicy read_only = qls::build_access_policy(qls::SandboxMode::ReadOnly, {});
  // The rights of a root are whatever the policy gives the one root here.
  const qls::WriteRoot root = "/";
  const qls::AccessPolicy with_root =
      qls::build_access_policy(qls::SandboxMode::WorkspaceWrite, std::span(&root, 1));
  if (with_root.rules.size() != read_only.rules.size() + 1) {
    std::fprintf(stderr, "floor_policy: a root does not add exactly one rule\n");
    return 1;
  }
  // The floor creates its ruleset with no scopes, as the launcher does today;
  // a policy that asks for some needs the floor taught first.
  if (read_only.scoped != 0) {
    std::fprintf(stderr, "floor_policy: the policy asks for scopes, which floor.c does not set\n");
    return 1;
  }

  std::fprintf(out,
               "/* Made by floor_policy from the launcher's build; not to be edited. */\n"
               "#ifndef FLOOR_POLICY_H\n#define FLOOR_POLICY_H\n\n"
               "#include <linux/filter.h>\n#include <stdint.h>\n\n");
  std::fprintf(out, "#define FLOOR_NR_LANDLOCK_CREATE_RULESET %ld\n",
               qls::NR_LANDLOCK_CREATE_RULESET);
  std::fprintf(out, "#define FLOOR_NR_LANDLOCK_ADD_RULE %ld\n", qls::NR_LANDLOCK_ADD_RULE);
  std::fprintf(out, "#define FLOOR_NR_LANDLOCK_RESTRICT_SELF %ld\n",
               qls::NR_LANDLOCK_RESTRICT_SELF);
  std::fprintf(out, "#define FLOOR_LANDLOCK_CREATE_RULESET_VERSION %" PRIu32 "U\n",
               qls::LANDLOCK_CREATE_RULESET_VERSION);
  std::fprintf(out, "#define FLOOR_LANDLOCK_RULE_PATH_BENEATH %" PRIu32 "U\n",
               qls::LANDLOCK_RULE_PATH_BENEATH);
  std::fprintf(out, "#define FLOOR_RULESET_ATTR_SIZE %zu\n", sizeof(qls::landlock_ruleset_attr));
  std::fprintf(out, "#define FLOOR_PATH_BENEATH_ATTR_SIZE %zu\n",
               sizeof(qls::landlock_path_beneath_attr));
  std::fprintf(out, "#define FLOOR_ABI_LAST_KNOWN %d\n\n", qls::LANDLOCK_ABI_LAST_KNOWN);

  std::fprintf(out, "/* What the policy asks the kernel to handle, before trimming. */\n");
  std::fprintf(out, "#define FLOOR_HANDLED_ACCESS_FS 0x%" PRIx64 "ULL\n",
               read_only.handled_access_fs);
  std::fprintf(out, "#define FLOOR_HANDLED_ACCESS_NET 0x%" PRIx64 "ULL\n",
               read_only.handled_access_net);
  std::fprintf(out, "/* The rights that mean something for a path that is not a directory. */\n");
  std::fprintf(out, "#define FLOOR_FILE_ACCESS 0x%" PRIx64 "ULL\n", qls::FS_FILE_SET);
  std::fprintf(out, "/* What each write root is granted. */\n");
  std::fprintf(out, "#define FLOOR_ROOT_ACCESS 0x%" PRIx64 "ULL\n\n",
               with_root.rules.back().allowed_access);

  std::fprintf(out, "/* The rights each ABI version knows, by version. */\n");
  print_rights(out, "FLOOR_SUPPORTED_ACCESS_FS", qls::supported_access_fs);
  print_rights(out, "FLOOR_SUPPORTED_ACCESS_NET", qls::supported_access_net);

  std::fprintf(out,
               "\n/* The rules of every run, in the launcher's order; the roots follow. */\n"
               "struct floor_rule {\n  const char* path;\n  uint64_t allowed_access;\n"
               "  int stat_first;\n};\n"
               "static const struct floor_rule FLOOR_RULES[] = {\n");
  for (const qls::PathRule& rule : read_only.rules) {
    std::fprintf(out, "    {%s, 0x%" PRIx64 "ULL, %d},\n", c_string(rule.path).c_str(),
                 rule.allowed_access, rule.stat_first ? 1 : 0);
  }
  std::fprintf(out,
               "};\n\n/* The launcher's compiled filter, instruction for instruction. */\n"
               "static const struct sock_filter FLOOR_FILTER[] = {\n");
  for (const sock_filter& instruction : program) {
    std::fprintf(out, "    {0x%02x, %u, %u, 0x%08" PRIx32 "},\n", instruction.code, instruction.jt,
                 instruction.jf, instruction.k);
  }
  std::fprintf(out, "};\n\n#endif\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor_policy OUTPUT\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "we");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const int status = print_header(out);
  if (std::fclose(out) != 0 || status != 0) {
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
