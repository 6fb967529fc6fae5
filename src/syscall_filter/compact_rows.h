// SPDX-License-Identifier: Apache-2.0
// The launcher's compact rows, folded from the refusal rows at compile time:
// for the rows' accessors (refusal_table.cpp) and for the launcher's program,
// itself folded from them (filter_policy.cpp). Only constant expressions read
// the refusal rows here, so none of their texts reaches the launcher's image.
// Private to the subsystem.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "syscall_filter/refusal_rows.h"
#include "syscall_filter/refusal_table.h"

namespace qls::compact_rows {

// The conditions of a row's rule: the allowed values first, each a test of
// the word loaded once, while a masked condition changes the loaded word;
// then the row's own.
constexpr std::size_t rule_length(const Refusal& row) {
  return row.when.count == 0 ? 0 : row.when.allowed.size() + row.when.count;
}

template <const auto& ROWS>
constexpr std::size_t condition_count() {
  std::size_t count = 0;
  for (const Refusal& row : ROWS) count += rule_length(row);
  return count;
}

template <const auto& ROWS>
struct Compact {
  std::array<CompactRefusal, std::size(ROWS)> rows{};
  std::array<ArgCondition, condition_count<ROWS>()> conditions{};
};

// One target's rows, folded.
template <const auto& ROWS>
constexpr Compact<ROWS> fold_rows() {
  // What a compact row's fields can hold.
  static_assert(std::all_of(std::begin(ROWS), std::end(ROWS),
                            [](const Refusal& row) { return rule_length(row) <= 0xFFFF; }));
  Compact<ROWS> out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < std::size(ROWS); ++i) {
    const Refusal& row = ROWS[i];
    const std::size_t length = rule_length(row);
    out.rows[i] = {.number = row.number,
                   .first = static_cast<std::uint32_t>(next),
                   .count = static_cast<std::uint16_t>(length),
                   .action = answer_index(row.answer)};
    if (length == 0) continue;
    for (const std::uint32_t value : row.when.allowed) {
      out.conditions[next++] = {.arg_index = row.when.conditions().front().arg_index,
                                .width = ArgCondition::Width::Bits32,
                                .comparison = ArgCondition::Comparison::NotEqual,
                                .operand = value};
    }
    for (const ArgCondition& condition : row.when.conditions()) out.conditions[next++] = condition;
  }
  return out;
}

inline constexpr Compact<refusal_rows::ROWS> COMPACT = fold_rows<refusal_rows::ROWS>();
inline constexpr Compact<refusal_rows::AARCH64_ROWS> AARCH64_COMPACT =
    fold_rows<refusal_rows::AARCH64_ROWS>();

}  // namespace qls::compact_rows
