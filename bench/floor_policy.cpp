// SPDX-License-Identifier: Apache-2.0
// Prints the C header that bench/floor.c is compiled with: the launcher's
// compiled filter (and the seed's, for a floor built with the first rule
// set), its Landlock call numbers and records' constants, and, for
// every ABI version, the ruleset and the rules its Landlock step asks the
// kernel for, all taken from the launcher's own code at build time. The
// Landlock step is run against a kernel that only records, once per ABI, so
// the floor asks for what the launcher asks for however the rights, their
// trimming or the policy change, without anyone copying them.
//
//   floor_policy OUTPUT
#include <sys/stat.h>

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
#include "fs_policy/landlock_enforcement.h"
#include "fs_policy/landlock_kernel.h"
#include "seed_rule_set.h"
#include "syscall_filter/syscall_filter.h"

namespace {

// A kernel of one ABI version on which every path exists and is a directory
// (the floor trims a rule for a file itself, as the launcher does), and which
// records the ruleset and the rules it is asked for.
class RecordingKernel : public qls::LandlockKernel {
 public:
  explicit RecordingKernel(qls::LandlockAbi abi) : abi_(abi) {}

  qls::landlock_ruleset_attr ruleset{};
  std::vector<std::uint64_t> rules;  // per path opened, in order: the rights added, or 0

  long landlock_abi_version() override { return abi_; }
  long landlock_create_ruleset(const qls::landlock_ruleset_attr& attr, std::size_t /*size*/,
                               std::uint32_t /*flags*/) override {
    ruleset = attr;
    return RULESET_FD;
  }
  long landlock_add_rule(int /*ruleset_fd*/, std::uint32_t /*rule_type*/,
                         const qls::landlock_path_beneath_attr& attr,
                         std::uint32_t /*flags*/) override {
    if (rules.empty()) return -1;
    rules.back() = attr.allowed_access;
    return 0;
  }
  long landlock_restrict_self(int /*ruleset_fd*/, std::uint32_t /*flags*/) override { return 0; }
  long set_no_new_privs() override { return 0; }
  long get_no_new_privs() override { return 1; }
  long stat(const char* /*path*/, struct stat& status) override { return directory(status); }
  long open_path(const char* /*path*/) override {
    rules.push_back(0);
    return PATH_FD;
  }
  long fstat(int /*fd*/, struct stat& status) override { return directory(status); }
  void close(int /*fd*/) override {}

 private:
  static constexpr int RULESET_FD = 3;
  static constexpr int PATH_FD = 4;

  static long directory(struct stat& status) {
    status = {};
    status.st_mode = S_IFDIR | 0755;
    return 0;
  }

  qls::LandlockAbi abi_;
};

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

int print_header(std::FILE* out) {
  auto built = qls::build_syscall_filter();
  if (!built.ok()) {
    std::fprintf(stderr, "floor_policy: %s\n", built.error().text.c_str());
    return 1;
  }
  const std::vector<sock_filter> program = std::move(built).value().instructions;
  auto seed = qls::compile_syscall_filter(qls::bench::seed_rule_set());
  if (!seed.ok()) {
    std::fprintf(stderr, "floor_policy: the seed's rule set does not compile\n");
    return 1;
  }
  const std::vector<sock_filter> seed_program = std::move(seed).value().instructions;

  // The rules of a read-only run, then one root: what each root adds.
  const qls::WriteRoot root = "/";
  const qls::AccessPolicy policy =
      qls::build_access_policy(qls::SandboxMode::WorkspaceWrite, std::span(&root, 1));
  const std::size_t rule_count = policy.rules.size();
  if (qls::build_access_policy(qls::SandboxMode::ReadOnly, {}).rules.size() + 1 != rule_count) {
    std::fprintf(stderr, "floor_policy: a root does not add exactly one rule\n");
    return 1;
  }
  struct Asked {
    qls::landlock_ruleset_attr ruleset;
    std::vector<std::uint64_t> rules;
  };
  std::vector<Asked> asked;
  for (qls::LandlockAbi abi = 0; abi <= qls::LANDLOCK_ABI_LAST_KNOWN; ++abi) {
    RecordingKernel kernel(abi);
    const bool applied = qls::apply_access_policy(policy, kernel).ok();
    if (applied != (abi > 0) || (applied && kernel.rules.size() != rule_count)) {
      std::fprintf(stderr, "floor_policy: at ABI %d the Landlock step is not one rule per path\n",
                   abi);
      return 1;
    }
    kernel.rules.resize(rule_count);  // without Landlock nothing is opened
    asked.push_back({kernel.ruleset, std::move(kernel.rules)});
  }
  const auto print_rights = [&](std::size_t rule) {
    for (std::size_t abi = 0; abi < asked.size(); ++abi) {
      std::fprintf(out, "%s0x%" PRIx64 "ULL", abi == 0 ? "" : ", ", asked[abi].rules[rule]);
    }
  };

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
  std::fprintf(out, "/* The rights that mean something for a path that is not a directory. */\n");
  std::fprintf(out, "#define FLOOR_FILE_ACCESS 0x%" PRIx64 "ULL\n\n", qls::FS_FILE_SET);

  std::fprintf(out,
               "/* By ABI version: the ruleset the launcher creates (handled fs, handled net,\n"
               "   scoped; all 0 without Landlock), and the rights of each rule on a\n"
               "   directory (0: no rule). */\n"
               "static const uint64_t FLOOR_RULESET[FLOOR_ABI_LAST_KNOWN + 1][3] = {\n");
  for (const Asked& at_abi : asked) {
    std::fprintf(out, "    {0x%" PRIx64 "ULL, 0x%" PRIx64 "ULL, 0x%" PRIx64 "ULL},\n",
                 at_abi.ruleset.handled_access_fs, at_abi.ruleset.handled_access_net,
                 at_abi.ruleset.scoped);
  }
  std::fprintf(out,
               "};\n\n/* The rules of every run, in the launcher's order; the roots follow. */\n"
               "struct floor_rule {\n  const char* path;\n  int stat_first;\n"
               "  uint64_t allowed_access[FLOOR_ABI_LAST_KNOWN + 1];\n};\n"
               "static const struct floor_rule FLOOR_RULES[] = {\n");
  for (std::size_t rule = 0; rule + 1 < rule_count; ++rule) {
    std::fprintf(out, "    {%s, %d, {", c_string(policy.rules[rule].path).c_str(),
                 policy.rules[rule].stat_first ? 1 : 0);
    print_rights(rule);
    std::fprintf(out, "}},\n");
  }
  std::fprintf(out,
               "};\n\n/* What each write root is granted. */\n"
               "static const uint64_t FLOOR_ROOT_ACCESS[FLOOR_ABI_LAST_KNOWN + 1] = {");
  print_rights(rule_count - 1);
  std::fprintf(out, "};\n\n");
  const auto print_program = [&](const char* comment, const char* name,
                                 const std::vector<sock_filter>& instructions) {
    std::fprintf(out, "/* %s */\nstatic const struct sock_filter %s[] = {\n", comment, name);
    for (const sock_filter& instruction : instructions) {
      std::fprintf(out, "    {0x%02x, %u, %u, 0x%08" PRIx32 "},\n", instruction.code,
                   instruction.jt, instruction.jf, instruction.k);
    }
    std::fprintf(out, "};\n\n");
  };
  std::fprintf(out, "#ifndef FLOOR_SEED_RULE_SET\n");
  print_program("The launcher's compiled filter, instruction for instruction.", "FLOOR_FILTER",
                program);
  std::fprintf(out, "#else\n");
  print_program("The seed's rule set: non-AF_UNIX sockets and io_uring_setup refused.",
                "FLOOR_FILTER", seed_program);
  std::fprintf(out, "#endif\n\n#endif\n");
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
