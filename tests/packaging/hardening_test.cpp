// SPDX-License-Identifier: Apache-2.0
// The launcher the package ships carries the usual hardening: a static
// image loaded at a random address, relocations bound at start and then
// read-only, stack canaries in the project's own functions, FORTIFY checks
// and indirect-branch landing pads. The package holds a stripped copy; the
// checks that need function names read the unstripped binary of the same
// build, after making sure its code is the shipped code.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "elf_image.h"
#include "packaging_support.h"

namespace qls::testing {
namespace {

const std::string PACKAGED_PATH = "usr/bin/quorlix-linux-sandbox";

class ShippedLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    const RunOutcome unpack = run_program({QLS_DPKG_DEB, "-x", QLS_PACKAGE_FILE, root.path()});
    ASSERT_EQ(unpack.exit_status, 0) << unpack.err;
    shipped = ElfImage(root / PACKAGED_PATH);
    ASSERT_TRUE(shipped.valid());
    ASSERT_TRUE(built.valid()) << QLS_PACKAGE_LAUNCHER;
  }

  ScratchDir root;
  ElfImage shipped{""};  // read once the package is unpacked
  const ElfImage built{QLS_PACKAGE_LAUNCHER};
};

TEST_F(ShippedLauncher, IsStaticAndPositionIndependent) {
  EXPECT_EQ(shipped.header().e_type, ET_DYN);
  EXPECT_FALSE(shipped.segment(PT_INTERP)) << "a program interpreter is named";
  EXPECT_FALSE(is_dynamically_linked(shipped));
  EXPECT_NE(shipped.dynamic_value(DT_FLAGS_1) & DF_1_PIE, 0U);
}

TEST_F(ShippedLauncher, BindsEverythingAtStartAndThenMakesItReadOnly) {
  EXPECT_NE(shipped.dynamic_value(DT_FLAGS) & DF_BIND_NOW, 0U);
  EXPECT_NE(shipped.dynamic_value(DT_FLAGS_1) & DF_1_NOW, 0U);
  const std::optional<Elf64_Phdr> relro = shipped.segment(PT_GNU_RELRO);
  ASSERT_TRUE(relro) << "no relocation read-only segment";
  EXPECT_GT(relro->p_memsz, 0U);
  const std::optional<Elf64_Phdr> stack = shipped.segment(PT_GNU_STACK);
  ASSERT_TRUE(stack);
  EXPECT_EQ(stack->p_flags & PF_X, 0U) << "the stack is executable";
}

// What objdump shows of each function of the unstripped build, by name.
std::map<std::string, std::string> disassembly_by_function(const std::string& path) {
  const RunOutcome dump = run_program({QLS_OBJDUMP, "-d", "-C", "--no-show-raw-insn", path});
  EXPECT_EQ(dump.exit_status, 0) << dump.err;
  static const std::regex FUNCTION_START("^[0-9a-f]+ <(.*)>:$");
  std::map<std::string, std::string> functions;
  std::string* current = nullptr;
  std::istringstream lines(dump.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, FUNCTION_START)) {
      current = &functions[match[1]];
    } else if (current != nullptr) {
      *current += line + "\n";
    }
  }
  return functions;
}

TEST_F(ShippedLauncher, ProjectCodeHasCanariesFortifiedCallsAndLandingPads) {
  // The checks below read the unstripped twin; it must hold the same code.
  const std::optional<std::string> shipped_text = shipped.section(".text");
  ASSERT_TRUE(shipped_text);
  ASSERT_TRUE(*shipped_text == built.section(".text"))
      << "the build tree's binary is not the shipped one";

  const std::map<std::string, std::string> functions =
      disassembly_by_function(QLS_PACKAGE_LAUNCHER);
  // -fstack-protector-strong: the canary is read from the thread block at
  // %fs:0x28 on entry and checked again before returning.
  std::set<std::string> with_canary;
  for (const auto& [name, code] : functions) {
    if (name.starts_with("qls::") && code.find("%fs:0x28") != std::string::npos) {
      with_canary.insert(name);
    }
  }
  EXPECT_GE(with_canary.size(), 5U)
      << "project functions with a stack canary: " << with_canary.size();
  // FORTIFY: the report of a failed allocation formats into a fixed buffer,
  // whose size the checked variant (__snprintf_chk) is given.
  bool fortified = false;
  for (const auto& [name, code] : functions) {
    fortified = fortified || code.find("_snprintf_chk>") != std::string::npos;
  }
  EXPECT_TRUE(fortified) << "no call goes to __snprintf_chk";
  // -fcf-protection: an indirect branch may only land on endbr64, and main
  // is reached by one.
  ASSERT_TRUE(functions.count("main"));
  EXPECT_NE(functions.at("main").find("endbr64"), std::string::npos);
  EXPECT_LT(functions.at("main").find("endbr64"), functions.at("main").find('\n'))
      << "main does not begin with endbr64";
}

}  // namespace
}  // namespace qls::testing
