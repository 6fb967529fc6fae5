// SPDX-License-Identifier: Apache-2.0
// main_watch RECORD BYTES -- PROGRAM ARG...
//
// Runs PROGRAM (a path) with its address space limited to BYTES and its
// placement not randomised, and tells whether its `main` was ever entered:
// RECORD gets "main reached" or "main not reached". A program that dies
// before its main has failed in the kernel's or the C library's setting up
// of the image; one that dies after has failed in its own code.
//
// A breakpoint goes on `main` (found in PROGRAM's symbol table) once the
// image is loaded; when it is hit, it is taken out again and PROGRAM runs
// on untraced. Ends with PROGRAM's exit status, or by the signal that ended
// it; 125 when the watching itself fails.
#include <elf.h>
#include <fcntl.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"

namespace {

constexpr int TOOL_FAILED = 125;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "main_watch: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(TOOL_FAILED);
}

[[noreturn]] void fail(const std::exception& failure) {
  std::fprintf(stderr, "main_watch: %s\n", failure.what());
  std::exit(TOOL_FAILED);
}

std::vector<char> read_whole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) fail("cannot read " + path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

template <typename T>
T at(const std::vector<char>& image, std::uint64_t offset) {
  if (offset + sizeof(T) > image.size()) {
    errno = EINVAL;
    fail("a truncated ELF image");
  }
  T value;
  std::memcpy(&value, image.data() + offset, sizeof value);
  return value;
}

// The entry point and the address of `main` as the image gives them (before
// any load bias).
struct Addresses {
  std::uint64_t entry = 0;
  std::uint64_t main = 0;
};

Addresses addresses_in(const std::vector<char>& image) {
  const auto header = at<Elf64_Ehdr>(image, 0);
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    const auto table =
        at<Elf64_Shdr>(image, header.e_shoff + std::uint64_t{i} * header.e_shentsize);
    if (table.sh_type != SHT_SYMTAB) continue;
    const auto names =
        at<Elf64_Shdr>(image, header.e_shoff + std::uint64_t{table.sh_link} * header.e_shentsize);
    for (std::uint64_t s = 0; s + sizeof(Elf64_Sym) <= table.sh_size; s += sizeof(Elf64_Sym)) {
      const auto symbol = at<Elf64_Sym>(image, table.sh_offset + s);
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC) continue;
      const std::uint64_t name = names.sh_offset + symbol.st_name;
      if (name < image.size() && std::strcmp(image.data() + name, "main") == 0) {
        return {header.e_entry, symbol.st_value};
      }
    }
  }
  errno = ENOENT;
  fail("no symbol main");
}

// Where the kernel put the entry point, from the process's auxiliary vector.
std::uint64_t loaded_entry(pid_t child) {
  const std::vector<char> auxv = read_whole("/proc/" + std::to_string(child) + "/auxv");
  for (std::size_t i = 0; i + 2 * sizeof(std::uint64_t) <= auxv.size();
       i += 2 * sizeof(std::uint64_t)) {
    if (at<std::uint64_t>(auxv, i) == AT_ENTRY) return at<std::uint64_t>(auxv, i + 8);
  }
  errno = ENOENT;
  fail("no AT_ENTRY");
}

// The child's next stop or its end.
int wait_for(qls::testing::Child& child) {
  try {
    return child.wait();
  } catch (const std::runtime_error& failure) {
    fail(failure);
  }
}

// Follows the child from its exec to its end; returns its wait status and
// whether main was entered.
int watch(qls::testing::Child& traced, const Addresses& image, bool& reached) {
  const pid_t child = traced.pid();
  int status = wait_for(traced);  // stopped by SIGTRAP once the exec is done
  if (!WIFSTOPPED(status)) return status;
  if (WSTOPSIG(status) != SIGTRAP) {
    // An exec that fails past the point of no return, with the old image
    // gone and the new one not set up, ends the process by a signal.
    for (int pass_on = WSTOPSIG(status); WIFSTOPPED(status); pass_on = WSTOPSIG(status)) {
      if (::ptrace(PTRACE_CONT, child, nullptr, pass_on) != 0) fail("continuing");
      status = wait_for(traced);
    }
    return status;
  }
  // The load bias is known once the image is in place.
  const std::uint64_t main_address = image.main + (loaded_entry(child) - image.entry);
  if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_EXITKILL) != 0) fail("options");
  errno = 0;
  const long original = ::ptrace(PTRACE_PEEKTEXT, child, main_address, nullptr);
  if (errno != 0) fail("reading main");
  const long trap = static_cast<long>((static_cast<unsigned long>(original) & ~0xffUL) | 0xccUL);
  if (::ptrace(PTRACE_POKETEXT, child, main_address, trap) != 0) fail("setting the breakpoint");
  int pass_on = 0;
  for (;;) {
    if (::ptrace(PTRACE_CONT, child, nullptr, pass_on) != 0) fail("continuing");
    status = wait_for(traced);
    if (!WIFSTOPPED(status)) return status;  // ended before main
    user_regs_struct registers{};
    if (::ptrace(PTRACE_GETREGS, child, nullptr, &registers) != 0) fail("registers");
    if (WSTOPSIG(status) == SIGTRAP && registers.rip == main_address + 1) break;
    pass_on = WSTOPSIG(status);  // the child's own signal, a fault before main say
  }
  reached = true;
  user_regs_struct registers{};
  if (::ptrace(PTRACE_GETREGS, child, nullptr, &registers) != 0) fail("registers");
  registers.rip = main_address;
  if (::ptrace(PTRACE_POKETEXT, child, main_address, original) != 0 ||
      ::ptrace(PTRACE_SETREGS, child, nullptr, &registers) != 0 ||
      ::ptrace(PTRACE_DETACH, child, nullptr, 0) != 0) {
    fail("taking the breakpoint out");
  }
  return wait_for(traced);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::string_view(argv[3]) != "--") {
    std::fprintf(stderr, "usage: main_watch RECORD BYTES -- PROGRAM ARG...\n");
    return 2;
  }
  const char* record = argv[1];
  const rlim_t bytes = std::strtoull(argv[2], nullptr, 10);
  char** program = argv + 4;
  const Addresses image = addresses_in(read_whole(program[0]));

  std::optional<qls::testing::Child> child;
  try {
    child.emplace([bytes, program] {
      const rlimit limit{bytes, bytes};
      if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 ||
          ::personality(ADDR_NO_RANDOMIZE) < 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) {
        return TOOL_FAILED;
      }
      ::execv(program[0], program);
      return TOOL_FAILED;
    });
  } catch (const std::runtime_error& failure) {
    fail(failure);
  }
  bool reached = false;
  const int status = watch(*child, image, reached);
  std::FILE* out = std::fopen(record, "we");
  if (out == nullptr || std::fputs(reached ? "main reached\n" : "main not reached\n", out) < 0 ||
      std::fclose(out) != 0) {
    fail(record);
  }
  qls::testing::end_like(status);
}
