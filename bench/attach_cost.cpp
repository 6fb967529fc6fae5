// SPDX-License-Identifier: Apache-2.0
// The time seccomp(SECCOMP_SET_MODE_FILTER) takes to attach a program: the
// kernel checks it, converts it, compiles it to machine code and walks it
// for every call number to cache the answers that do not depend on the
// arguments. Each attach is made by a fresh child (a process attaches a
// filter once; a second one would also run the first for each number), the
// programs in an order rotated from one round to the next, the whole run
// pinned to one CPU, with one filtered process kept alive so that the
// memory the machine code goes into stays allocated between attaches, as
// on a system whose services run under filters.
//
//   attach_cost [--rounds N] [--cpu N] [--only K]
//
// Prints, for each program, its length and the median and quartiles of its
// attach in microseconds. --only K attaches only the Kth program of that
// table in every round, for a profiler (attach_split.py) to sample.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "seed_rule_set.h"
#include "syscall_filter/filter_compiler.h"
#include "syscall_filter/syscall_filter.h"

namespace {

struct Program {
  std::string name;
  std::vector<sock_filter> instructions;
};

std::int64_t now_ns() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

long attach(const std::vector<sock_filter>& instructions) {
  sock_fprog program{static_cast<unsigned short>(instructions.size()),
                     const_cast<sock_filter*>(instructions.data())};
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program);
}

// The attach's time in nanoseconds, measured in a fresh child; -1 when it
// failed. The child first spins for `jitter_ns`, so that a profiler's
// sampling clock does not keep step with the rounds.
std::int64_t time_attach(const Program& program, std::int64_t jitter_ns) {
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    std::int64_t took = -1;
    for (const std::int64_t until = now_ns() + jitter_ns; now_ns() < until;) {
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
      const std::int64_t start = now_ns();
      const long attached = attach(program.instructions);
      took = attached == 0 ? now_ns() - start : -1;
    }
    const ssize_t written = write(channel[1], &took, sizeof took);
    _exit(written == sizeof took ? 0 : 1);
  }
  close(channel[1]);
  std::int64_t took = -1;
  if (child < 0 || read(channel[0], &took, sizeof took) != sizeof took) took = -1;
  close(channel[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return took;
}

// A process kept under `program` until the run ends.
pid_t keep_resident(const Program& program) {
  const pid_t child = fork();
  if (child == 0) {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || attach(program.instructions) != 0) _exit(1);
    while (true) pause();
  }
  return child;
}

double microseconds_at(std::vector<std::int64_t>& times, double q) {
  std::sort(times.begin(), times.end());
  const auto index = static_cast<std::size_t>(q * static_cast<double>(times.size() - 1));
  return static_cast<double>(times[index]) / 1000.0;
}

std::vector<Program> programs() {
  std::vector<Program> out;
  auto table = qls::build_syscall_filter();
  if (!table.ok()) {
    std::fprintf(stderr, "attach_cost: %s\n", table.error().text.c_str());
    std::exit(1);
  }
  out.push_back({"the refusal table", std::move(table).value().instructions});
  auto seed = qls::compile_syscall_filter(qls::bench::seed_rule_set());
  if (!seed.ok()) {
    std::fprintf(stderr, "attach_cost: the seed's rule set does not compile\n");
    std::exit(1);
  }
  out.push_back({"the seed's rule set", std::move(seed).value().instructions});
  out.push_back({"one return", {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)}});
  // The same programs after a load of an argument: the kernel's walk for its
  // cache of constant answers stops at that load, so the difference is the
  // walk's cost.
  for (std::size_t k = 0; k < 2; ++k) {
    Program unwalked = out[k];
    unwalked.name += ", not walked";
    unwalked.instructions.insert(unwalked.instructions.begin(),
                                 BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 16));
    out.push_back(std::move(unwalked));
  }
  // As many instructions as the table, with no jump: loads of an argument,
  // then a return.
  Program straight{"straight loads, the table's length", {}};
  straight.instructions.assign(out[0].instructions.size() - 1,
                               BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 16));
  straight.instructions.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  out.push_back(std::move(straight));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 400;
  int cpu = -1;
  std::size_t only = 0;
  constexpr const char* USAGE = "usage: attach_cost [--rounds N] [--cpu N] [--only K]\n";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--rounds") {
      rounds = std::atoi(argv[i + 1]);
    } else if (option == "--cpu") {
      cpu = std::atoi(argv[i + 1]);
    } else if (option == "--only") {
      only = static_cast<std::size_t>(std::max(0, std::atoi(argv[i + 1])));
      if (only == 0) {
        std::fputs(USAGE, stderr);
        return 2;
      }
    } else {
      std::fputs(USAGE, stderr);
      return 2;
    }
  }
  if (argc % 2 == 0 || rounds < 1) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  if (cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
      std::perror("attach_cost: sched_setaffinity");
      return 1;
    }
  }
  std::vector<Program> measured = programs();
  if (only > measured.size()) {
    std::fprintf(stderr, "attach_cost: there are %zu programs\n", measured.size());
    return 2;
  }
  // The resident process is under the table, whichever program is measured.
  const pid_t resident = keep_resident(measured.front());
  if (only > 0) measured = {measured[only - 1]};
  std::vector<std::vector<std::int64_t>> times(measured.size());
  std::uint32_t random = 2463534242U;  // xorshift32, for the profiler's jitter
  for (int round = -20; round < rounds; ++round) {
    for (std::size_t k = 0; k < measured.size(); ++k) {
      const std::size_t which = (k + static_cast<std::size_t>(round + 20)) % measured.size();
      random ^= random << 13, random ^= random >> 17, random ^= random << 5;
      const std::int64_t took = time_attach(measured[which], only > 0 ? random % 100'000 : 0);
      if (took < 0) {
        std::fprintf(stderr, "attach_cost: attaching %s failed\n", measured[which].name.c_str());
        kill(resident, SIGKILL);
        return 1;
      }
      if (round >= 0) times[which].push_back(took);
    }
  }
  kill(resident, SIGKILL);
  waitpid(resident, nullptr, 0);
  std::printf("| program | instructions | attach µs, median | quartiles |\n|---|---:|---:|---|\n");
  for (std::size_t k = 0; k < measured.size(); ++k) {
    std::printf("| %s | %zu | %.1f | %.1f to %.1f |\n", measured[k].name.c_str(),
                measured[k].instructions.size(), microseconds_at(times[k], 0.5),
                microseconds_at(times[k], 0.25), microseconds_at(times[k], 0.75));
  }
  return 0;
}
