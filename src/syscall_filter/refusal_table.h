// SPDX-License-Identifier: Apache-2.0
// The refusal table: every call and request the filter refuses, one row each
// with its condition, its answer, its reason and its number on x86-64 and on
// aarch64. The rule set, the
// reference page docs/syscalls.md, the manual page's list and the tests are
// all derived from these rows. Beside it, the classification of every other
// call and of the ioctl families: what is allowed or left open, and why.
// Private to the subsystem.
#pragma once

#include <linux/seccomp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "syscall_filter/call_numbers.h"
#include "syscall_filter/filter_compiler.h"

namespace qls {

// Not constexpr: a `checked_number` whose two values differ is no constant,
// and the table that uses it no longer compiles.
inline void number_differs_from_the_header() {}

// A number as a table writes it, held against the installed header's.
consteval std::uint32_t checked_number(std::uint32_t written, unsigned long header) {
  if (written != header) number_differs_from_the_header();
  return written;
}

// The number aarch64 has no call under: a row of a call it lacks.
inline constexpr std::uint32_t NO_CALL = 0xFFFF'FFFFU;

// A header's number of a call, or NO_CALL; the lists are sorted by name.
consteval std::uint32_t header_number(std::span<const HeaderCall> calls, std::string_view name) {
  const auto found = std::lower_bound(
      calls.begin(), calls.end(), name,
      [](const HeaderCall& call, std::string_view wanted) { return call.name < wanted; });
  return found != calls.end() && found->name == name ? found->number : NO_CALL;
}

// Not constexpr: a call the header has, where the table says it has none.
inline void call_exists_in_the_header() {}

consteval std::uint32_t checked_absent(std::uint32_t header) {
  if (header != NO_CALL) call_exists_in_the_header();
  return NO_CALL;
}

// A call's numbers on both targets.
struct Numbers {
  std::uint32_t x86_64;
  std::uint32_t aarch64;  // NO_CALL where aarch64 lacks the call
};

// The name of an x86-64 call and its number, checked against x86-64's header.
#define QLS_CALL(name, number) \
#name, ::qls::checked_number(number, ::qls::header_number(::qls::X86_64_HEADER_CALLS, #name))

// A call's name and its numbers on x86-64 and aarch64, each checked against
// its target's header.
#define QLS_CALLS(name, x86_64, aarch64)                                                         \
#name, ::qls::Numbers {                                                                        \
    ::qls::checked_number(x86_64, ::qls::header_number(::qls::X86_64_HEADER_CALLS, #name)),      \
        ::qls::checked_number(aarch64, ::qls::header_number(::qls::AARCH64_HEADER_CALLS, #name)) \
  }

// A call x86-64 has and aarch64 does not, checked against both headers.
#define QLS_CALL_NOT_ON_AARCH64(name, x86_64)                                               \
#name, ::qls::Numbers {                                                                   \
    ::qls::checked_number(x86_64, ::qls::header_number(::qls::X86_64_HEADER_CALLS, #name)), \
        ::qls::checked_absent(::qls::header_number(::qls::AARCH64_HEADER_CALLS, #name))     \
  }

// What a refused call gets.
enum class Answer : std::uint8_t {
  Eperm,   // fails with EPERM
  Enosys,  // fails with ENOSYS, as on a kernel without the call
  Kill,    // the process is killed with SIGSYS
};

// The seccomp return value of an answer.
constexpr std::uint32_t action_of(Answer answer) {
  switch (answer) {
    case Answer::Eperm:
      return SECCOMP_RET_ERRNO | EPERM;
    case Answer::Enosys:
      return SECCOMP_RET_ERRNO | ENOSYS;
    case Answer::Kill:
      return SECCOMP_RET_KILL_PROCESS;
  }
  return SECCOMP_RET_KILL_PROCESS;
}

std::string_view answer_name(Answer answer);  // "EPERM", "ENOSYS", "kill"

// The argument conditions of one row, all of which must hold; none: every
// call. `allowed` lists values of the first condition's argument (its low
// 32 bits) that stay allowed although the conditions hold: the getters of
// a request family refused as a group.
struct When {
  static constexpr std::size_t MOST = 2;

  constexpr When() = default;
  constexpr explicit When(ArgCondition only) : all{only, only}, count(1) {}
  constexpr When(ArgCondition first, ArgCondition second) : all{first, second}, count(2) {}

  [[nodiscard]] constexpr When unless(std::span<const std::uint32_t> values) const {
    When when = *this;
    when.allowed = values;
    return when;
  }
  [[nodiscard]] constexpr std::span<const ArgCondition> conditions() const {
    return {all.data(), count};
  }

  std::array<ArgCondition, MOST> all{};
  std::size_t count = 0;
  std::span<const std::uint32_t> allowed{};
};

struct Refusal {
  std::string_view name;       // the system call, e.g. "prlimit64"
  std::uint32_t number;        // its x86-64 number, held against <asm/unistd_64.h>
  std::uint32_t aarch64;       // its aarch64 number, held against aarch64's <asm/unistd.h>;
                               // NO_CALL: aarch64 has no such call
  When when;                   // no condition: whatever the arguments
  Answer answer;               // the same for every row of one number
  std::string_view condition;  // the conditions in words; empty without conditions
  std::string_view reason;     // one line: what the refused call would do
};

// The rows, ordered by number, with their texts: for the reference page and
// the tests (refusal_documents.cpp; the launcher does not link it).
std::span<const Refusal> x86_64_refusals();
// The same rows as aarch64 has them: each under its aarch64 number in
// `number`, ordered by it; a row of a call aarch64 lacks is not among them.
std::span<const Refusal> aarch64_refusals();

// A row as the launcher holds it: the compiler's own row (its number, its
// rule and its answer), with no text and no pointer, so that the start-up
// has nothing in the table to relocate and the rule set is a view of the
// table. The rows are those of x86_64_refusals(), one for one and in their
// order, folded at compile time. A rule's conditions are the allowed values
// first (each a NotEqual of the first condition's argument), then the
// row's own; none: every call of the number. Its action is its answer's
// index, `answer_index()`.
using CompactRefusal = SyscallRow;

// The number of answers, and each one's index in an action table.
inline constexpr std::size_t ANSWER_COUNT = 3;
constexpr std::uint8_t answer_index(Answer answer) { return static_cast<std::uint8_t>(answer); }
static_assert(answer_index(Answer::Eperm) == 0 && answer_index(Answer::Enosys) == 1 &&
              answer_index(Answer::Kill) == 2);

struct CompactTable {
  std::span<const CompactRefusal> rows;
  std::span<const ArgCondition> conditions;
};
CompactTable x86_64_compact_refusals();
// aarch64's, folded from aarch64_refusals().
CompactTable aarch64_compact_refusals();

// A call of the x86-64 table, or an ioctl request, by name and number.
struct Named {
  std::string_view name;
  std::uint32_t number;
};

// How a call or request that has no unconditional refusal is treated.
enum class Treatment {
  Allowed,  // acts on the command's own process or through Landlock's checks
  Refused,  // ioctl requests only: refused by the table's rows
  Open,     // reaches beyond the sandbox, and is left open on purpose
};
std::string_view treatment_name(Treatment treatment);

// A group of calls or requests with one treatment and one reason.
struct Classified {
  Treatment treatment;
  std::string_view title;   // a few words
  std::string_view reason;  // why
  std::span<const Named> members;
};

// Every call of the x86-64 table that no row refuses whatever its
// arguments, in classes; a call refused on conditions appears here too, for
// what its other uses do. Calls newer than the installed header are listed
// with their numbers from the kernel's own table.
std::span<const Classified> x86_64_call_classes();

// The first number past the calls the table knows, on each target: the
// highest number of a row or a class, plus one. A call a newer kernel adds
// there answers ENOSYS, as on a kernel without it, until the table
// classifies it. Since the numbering was unified (424 on), a new call has
// one number on both targets.
inline constexpr std::uint32_t X86_64_UNKNOWN_FROM = 472;
inline constexpr std::uint32_t AARCH64_UNKNOWN_FROM = 472;

// The ioctl families the kernel's headers define, one list per header.
struct IoctlFamily {
  std::string_view header;  // e.g. "linux/btrfs.h"; XFS's and ext4's are not installed
  std::string_view note;    // what the family is, in a sentence
  std::span<const Classified> classes;
};
std::span<const IoctlFamily> ioctl_families();

}  // namespace qls
