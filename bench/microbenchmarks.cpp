// SPDX-License-Identifier: Apache-2.0
// The deciding steps of a run, timed alone: parsing long command lines,
// deriving the access policy for many write roots, building the filter.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fs_policy/access_policy.h"
#include "main/command_line.h"
#include "syscall_filter/syscall_filter.h"

namespace {

// "--mode workspace-write", `roots` times "--root /w/NNNN", "--", then a
// command of `command_args` arguments.
std::vector<std::string> run_arguments(std::size_t roots, std::size_t command_args) {
  std::vector<std::string> args = {"--mode", "workspace-write"};
  for (std::size_t i = 0; i < roots; ++i) {
    args.emplace_back("--root");
    args.push_back("/work/tree/" + std::to_string(i));
  }
  args.emplace_back("--");
  args.emplace_back("/usr/bin/env");
  // Counting starts at 1 because the command itself is the first of `command_args`: 3 gives
  // "/usr/bin/env arg-1 arg-2", and 0 gives the same as 1.
  for (std::size_t i = 1; i < command_args; ++i) args.push_back("arg-" + std::to_string(i));
  return args;
}

void parse(benchmark::State& state, std::size_t roots, std::size_t command_args) {
  const std::vector<std::string> owned = run_arguments(roots, command_args);
  // The views point into the strings of `owned`, which must stay alive and unchanged while the
  // loop runs. Both vectors are built before the loop, so their cost is not timed.
  const std::vector<std::string_view> args(owned.begin(), owned.end());
  for (auto _ : state) {
    auto invocation = qls::parse_invocation(args);
    benchmark::DoNotOptimize(invocation);
  }
  // Items are arguments, not command lines: 10 roots and a lone command make 2 + 20 + 1 + 1 = 24
  // per iteration, so rates compare across sizes.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(args.size()));
}

void parse_invocation_with_roots(benchmark::State& state) {
  parse(state, static_cast<std::size_t>(state.range(0)), 1);
}
BENCHMARK(parse_invocation_with_roots)->Arg(0)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

void parse_invocation_with_long_command(benchmark::State& state) {
  parse(state, 0, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(parse_invocation_with_long_command)->Arg(1)->Arg(100)->Arg(10000);

void build_access_policy_with_roots(benchmark::State& state) {
  std::vector<qls::WriteRoot> roots;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    roots.push_back("/work/tree/" + std::to_string(i));
  }
  // Zero roots measures the read-only policy, the baseline for the sizes with roots.
  const qls::SandboxMode mode =
      roots.empty() ? qls::SandboxMode::ReadOnly : qls::SandboxMode::WorkspaceWrite;
  for (auto _ : state) {
    // The policy is also destroyed within the iteration, so the time includes freeing it.
    qls::AccessPolicy policy = qls::build_access_policy(mode, roots);
    benchmark::DoNotOptimize(policy);
  }
  // Items are roots; Arg(0) counts none, leaving only its time per iteration to read.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(build_access_policy_with_roots)->Arg(0)->Arg(1)->Arg(1000);

void build_syscall_filter_alone(benchmark::State& state) {
  for (auto _ : state) {
    auto program = qls::build_syscall_filter();
    benchmark::DoNotOptimize(program);
  }
}
BENCHMARK(build_syscall_filter_alone);

}  // namespace

BENCHMARK_MAIN();
