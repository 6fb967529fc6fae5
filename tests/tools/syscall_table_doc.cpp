// SPDX-License-Identifier: Apache-2.0
// Writes what the filter's table says, from the table itself: the reference
// page docs/syscalls.md, or (with "man") the manual page's list of refused
// calls and requests. tests/generated holds the committed texts against it.
//
//   syscall_table_doc [man] >FILE
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "syscall_filter/refusal_table.h"

namespace {

using qls::ArgCondition;
using qls::Classified;
using qls::Named;
using qls::Refusal;

// Upper-case digits, no padding: 0x4B00. The longest result is "0x", 16 digits and the closing
// null, 19 bytes, so 24 hold any value.
std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// A condition as the program tests it: "a1.lo & 0xFFFFFF00 == 0x4B00".
std::string condition_text(const ArgCondition& condition) {
  // A 32-bit condition drops the mask's high half and measures it against 0xFFFFFFFF instead of 64
  // set bits. A mask that covers the whole width is then left out of the text, in either width.
  const bool low = condition.width == ArgCondition::Width::Bits32;
  const std::uint64_t mask = low ? condition.mask & 0xFFFF'FFFFU : condition.mask;
  const std::uint64_t full = low ? 0xFFFF'FFFFU : ~std::uint64_t{0};
  std::string text = "a" + std::to_string(condition.arg_index) + (low ? ".lo" : "");
  if (mask != full) text += " & " + hex(mask);
  text += condition.comparison == ArgCondition::Comparison::Equal ? " == " : " != ";
  // The operand is printed under the same mask, so the text shows the bits that are compared:
  // operand 0x4B12 under mask 0xFFFFFF00 reads 0x4B00.
  return text + hex(condition.operand & mask);
}

std::string test_text(const Refusal& row) {
  // A row without conditions ends here, so the front() below has a condition to take. Its allowed
  // list, if it had one, would not be printed.
  if (row.when.count == 0) return "any";
  std::string text;
  for (const ArgCondition& condition : row.when.conditions()) {
    if (!text.empty()) text += " and ";
    text += condition_text(condition);
  }
  // The allowed values are exceptions to the conditions before them. They are shown against the
  // first condition's argument, as its low 32 bits, so that condition must be the one on the
  // argument they belong to.
  if (!row.when.allowed.empty()) {
    text += ", but not a" + std::to_string(row.when.conditions().front().arg_index) + ".lo in {";
    for (std::size_t i = 0; i < row.when.allowed.size(); ++i) {
      text += (i == 0 ? "" : ", ") + hex(row.when.allowed[i]);
    }
    text += "}";
  }
  return "`" + text + "`";
}

std::string names_of(std::span<const Named> members, bool with_numbers) {
  std::string text;
  for (const Named& member : members) {
    if (!text.empty()) text += ", ";
    text += "`" + std::string(member.name) + "`";
    // Numbers below 0x1000 read as decimal and the rest as hex: 59 stays 59, while 0x5401 is not
    // turned into 21505.
    if (with_numbers)
      text += " " + (member.number < 0x1000 ? std::to_string(member.number) : hex(member.number));
  }
  return text;
}

// A reason as a sentence: capital first letter, full stop.
std::string sentence(std::string_view reason) {
  std::string text(reason);
  // Only an ASCII small letter is changed. A reason that starts with a capital, a digit or a
  // backtick keeps its first character, and an empty one becomes a lone full stop.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text + ".";
}

void write_markdown(std::ostream& out) {
  out << "<!-- SPDX-License-Identifier: Apache-2.0 -->\n"
         "<!-- Written by tests/tools/syscall_table_doc from src/syscall_filter/; not edited by "
         "hand. -->\n"
         "# System calls and ioctl requests under the filter\n\n"
         "What the seccomp filter does with every call of the x86-64 table and every request "
         "of the ioctl families of the kernel's headers. aarch64's filter has the same rows "
         "under aarch64's own numbers, shown beside them (the generic table: aarch64 lacks "
         "some calls, `open` among them); the classes below hold on both. A call made under "
         "another architecture's convention (on aarch64 that of 32-bit tasks, "
         "AUDIT_ARCH_ARM), or on x86-64 with the x32 bit (0x40000000) in its number, kills "
         "the process with SIGSYS before its number is looked at. Every call of the table "
         "that no row below refuses is allowed; a refusal answers with the errno shown, and the "
         "call "
         "does nothing.\n\n"
         "## Past the table\n\n"
         "Every number from "
      << qls::X86_64_UNKNOWN_FROM << " up on x86-64 (below the x32 bit), and from "
      << qls::AARCH64_UNKNOWN_FROM
      << " up on aarch64, one past the highest call the table knows on each, answers ENOSYS "
         "before any row is looked at, as on a kernel without the call: a call a newer kernel "
         "adds is not made until the table classifies it, and the C library falls back where "
         "it can.\n\n"
         "## Refused\n\n"
         "In the tests, `aN` is argument N, `.lo` its low 32 bits: the kernel reads an "
         "`int` argument, and an ioctl's request, as 32 bits, so the high half never decides.\n\n"
         "| call | x86-64 | aarch64 | when | test | answer | what it would do |\n"
         "|---|---|---|---|---|---|---|\n";
  for (const Refusal& row : qls::x86_64_refusals()) {
    out << "| `" << row.name << "` | " << row.number << " | "
        << (row.aarch64 == qls::NO_CALL ? std::string("no such call") : std::to_string(row.aarch64))
        << " | " << (row.condition.empty() ? "always" : row.condition) << " | " << test_text(row)
        << " | " << qls::answer_name(row.answer) << " | " << row.reason << " |\n";
  }
  out << "\n## Every other call, by class\n\n"
         "A call refused only on conditions is listed here too, for what its other uses do.\n";
  for (const Classified& group : qls::x86_64_call_classes()) {
    out << "\n### " << qls::treatment_name(group.treatment) << ": " << group.title << "\n\n"
        << sentence(group.reason) << "\n\n"
        << names_of(group.members, true) << "\n";
  }
  out << "\n## ioctl families\n\n"
         "Every request of each header, in classes; a refused class is refused by the rows "
         "above.\n";
  for (const qls::IoctlFamily& family : qls::ioctl_families()) {
    out << "\n### " << family.header << "\n\n" << sentence(family.note) << "\n";
    for (const Classified& group : family.classes) {
      out << "\n- " << qls::treatment_name(group.treatment) << ", " << group.title;
      if (group.treatment != qls::Treatment::Refused) out << " (" << group.reason << ")";
      out << ": " << names_of(group.members, false) << "\n";
    }
  }
}

// scdoc: "*name*, *name*" on a line, its reason indented under it; rows in
// a run with one reason share the entry.
void write_manual_list(std::ostream& out) {
  // Names are stored with their markup, conditions and answer already in place; the reason stays
  // as the table has it, so that later rows can be compared with it.
  struct Entry {
    std::vector<std::string> names;
    std::string reason;
  };
  std::vector<Entry> calls;
  std::string_view last_name;
  for (const Refusal& row : qls::x86_64_refusals()) {
    // Skipping changes neither last_name nor the entries, so rows on either side of a skipped one
    // can still join.
    if (row.name == "ioctl" || row.name == "syslog") continue;  // listed below
    // Only the latest entry is compared. The same reason further down, after a different one,
    // starts an entry of its own.
    const bool same_reason = !calls.empty() && calls.back().reason == row.reason;
    if (same_reason && row.name == last_name) {
      // Another condition of the same call: "(first, or second)".
      std::string& name = calls.back().names.back();
      // The new condition goes in before the closing bracket: "*x* (first)" becomes "*x* (first,
      // or second)". The text must therefore end in that bracket, which holds when the call's
      // first row has a condition and answers EPERM.
      name.insert(name.size() - 1, ", or " + std::string(row.condition));
      continue;
    }
    last_name = row.name;
    std::string name = "*" + std::string(row.name) + "*";
    if (!row.condition.empty()) name += " (" + std::string(row.condition) + ")";
    // EPERM is the answer left unsaid; any other is named after the call.
    if (row.answer != qls::Answer::Eperm) {
      name += ", with " + std::string(qls::answer_name(row.answer));
    }
    if (same_reason) {
      calls.back().names.push_back(name);
    } else {
      calls.push_back({{name}, std::string(row.reason)});
    }
  }
  // Writing waits until all rows are gathered, because a later row may still extend the last name.
  for (const Entry& entry : calls) {
    for (std::size_t i = 0; i < entry.names.size(); ++i) {
      out << (i == 0 ? "" : ", ") << entry.names[i];
    }
    out << "\n\t" << sentence(entry.reason) << "\n\n";
  }
  out << "*syslog*(2) actions";
  // The first operand follows a space and the later ones a comma, so operands 4 and 5 give
  // "actions 4, 5". Each syslog row needs at least one condition, whose operand is the action.
  std::string separator = " ";
  for (const Refusal& row : qls::x86_64_refusals()) {
    if (row.name != "syslog") continue;
    out << separator << row.when.conditions().front().operand;
    separator = ", ";
  }
  out << "\n\tConsume, clear or silence the kernel log.\n\n"
         "These *ioctl*(2) requests, on any descriptor, even one opened only for reading:\n\n";
  for (const qls::IoctlFamily& family : qls::ioctl_families()) {
    for (const Classified& group : family.classes) {
      if (group.treatment != qls::Treatment::Refused) continue;
      std::string names;
      for (const Named& request : group.members) {
        names += (names.empty() ? "*" : ", *") + std::string(request.name) + "*";
      }
      // The small "in" is raised to "In" by sentence(), which also adds the full stop.
      out << names << "\n\t"
          << sentence("in " + std::string(family.header) + ": " + std::string(group.title))
          << "\n\n";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Only the first argument is looked at, and an empty one counts as none.
  const std::string_view what = argc > 1 ? argv[1] : "";
  std::ostringstream text;
  if (what == "man") {
    write_manual_list(text);
  } else if (what.empty()) {
    write_markdown(text);
  } else {
    // An unknown word writes nothing to standard output, and its status 2 differs from the 1 of a
    // failed stream.
    std::cerr << "usage: syscall_table_doc [man]\n";
    return 2;
  }
  std::cout << text.str();
  return std::cout.good() ? 0 : 1;
}
