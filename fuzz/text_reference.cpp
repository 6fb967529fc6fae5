// SPDX-License-Identifier: Apache-2.0
#include "text_reference.h"

#include <cstddef>

namespace qls::fuzzing {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

// The length that a lead byte announces, 0 for a byte that leads nothing.
std::size_t announced_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0U) == 0xC0U) return 2;
  if ((lead & 0xF0U) == 0xE0U) return 3;
  if ((lead & 0xF8U) == 0xF0U) return 4;
  return 0;
}

// Whether the first `count` bytes of an `length`-byte sequence (lead and
// continuations, already checked for their tag bits) can still be completed
// into the shortest encoding of a Unicode scalar value: the code points the
// sequence can reach form one range, which must meet the range that this
// length encodes without meeting only surrogates.
bool can_complete(std::string_view bytes, std::size_t count, std::size_t length) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::uint32_t low = lead & (0xFFU >> (length + 1));
  for (std::size_t i = 1; i < count; ++i) {
    low = (low << 6U) | (static_cast<unsigned char>(bytes[i]) & 0x3FU);
  }
  std::uint32_t high = low;
  for (std::size_t i = count; i < length; ++i) {
    low <<= 6U;
    high = (high << 6U) | 0x3FU;
  }
  static constexpr std::uint32_t SHORTEST[] = {0, 0, 0x80, 0x800, 0x10000};
  static constexpr std::uint32_t LONGEST[] = {0, 0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
  if (low < SHORTEST[length]) low = SHORTEST[length];
  if (high > LONGEST[length]) high = LONGEST[length];
  if (low > high) return false;
  const bool only_surrogates = low >= 0xD800 && high <= 0xDFFF;
  return !only_surrogates;
}

// The length of the well-formed sequence at the start of `bytes` (positive),
// or minus the length of the maximal ill-formed subpart there.
long step(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const std::size_t length = announced_length(lead);
  if (length == 1) return 1;
  if (length == 0 || !can_complete(bytes, 1, length)) return -1;
  std::size_t count = 1;
  while (count < length && count < bytes.size() &&
         is_continuation(static_cast<unsigned char>(bytes[count])) &&
         can_complete(bytes, count + 1, length)) {
    ++count;
  }
  return count == length ? static_cast<long>(count) : -static_cast<long>(count);
}

std::uint32_t decode(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) return lead;
  std::uint32_t code_point = lead & (0xFFU >> (sequence.size() + 1));
  for (std::size_t i = 1; i < sequence.size(); ++i) {
    code_point = (code_point << 6U) | (static_cast<unsigned char>(sequence[i]) & 0x3FU);
  }
  return code_point;
}

void encode(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0U | (code_point >> 6U));
    out += static_cast<char>(0x80U | (code_point & 0x3FU));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0U | (code_point >> 12U));
    out += static_cast<char>(0x80U | ((code_point >> 6U) & 0x3FU));
    out += static_cast<char>(0x80U | (code_point & 0x3FU));
  } else {
    out += static_cast<char>(0xF0U | (code_point >> 18U));
    out += static_cast<char>(0x80U | ((code_point >> 12U) & 0x3FU));
    out += static_cast<char>(0x80U | ((code_point >> 6U) & 0x3FU));
    out += static_cast<char>(0x80U | (code_point & 0x3FU));
  }
}

UnquoteFailure failure(std::string reason, std::size_t at) {
  return UnquoteFailure{std::move(reason) + " at byte " + std::to_string(at)};
}

// Reads the escape after a backslash at `at`; returns its length past the
// backslash, or 0 when it is not a well-formed escape.
std::size_t read_escape(std::string_view quoted, std::size_t at, std::uint32_t& code_point) {
  if (at + 1 >= quoted.size()) return 0;
  switch (quoted[at + 1]) {
    case '"':
      code_point = '"';
      return 1;
    case '\\':
      code_point = '\\';
      return 1;
    case '0':
      code_point = 0;
      return 1;
    case 't':
      code_point = '\t';
      return 1;
    case 'r':
      code_point = '\r';
      return 1;
    case 'n':
      code_point = '\n';
      return 1;
    case 'u':
      break;
    default:
      return 0;
  }
  if (at + 2 >= quoted.size() || quoted[at + 2] != '{') return 0;
  std::size_t end = at + 3;
  code_point = 0;
  while (end < quoted.size() && end - (at + 3) < 7) {
    const char digit = quoted[end];
    if (digit >= '0' && digit <= '9') {
      code_point = code_point * 16 + static_cast<std::uint32_t>(digit - '0');
    } else if (digit >= 'a' && digit <= 'f') {
      code_point = code_point * 16 + static_cast<std::uint32_t>(digit - 'a' + 10);
    } else {
      break;
    }
    ++end;
  }
  const std::size_t digits = end - (at + 3);
  if (digits == 0 || digits > 6 || end >= quoted.size() || quoted[end] != '}') return 0;
  if (quoted[at + 3] == '0') return 0;  // leading zeros, and \u{0} where \0 is due
  return end - at;
}

}  // namespace

std::string reference_plain_form(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const long length = step(bytes.substr(i));
    if (length > 0) {
      out += bytes.substr(i, static_cast<std::size_t>(length));
      i += static_cast<std::size_t>(length);
    } else {
      out += REPLACEMENT;
      i += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

bool reference_is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const long length = step(bytes.substr(i));
    if (length < 0) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

Result<Unquoted, UnquoteFailure> unquote(std::string_view quoted) {
  if (!reference_is_valid_utf8(quoted)) return UnquoteFailure{"not valid UTF-8"};
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
    return UnquoteFailure{"not between double quotes"};
  }
  Unquoted out;
  const std::size_t end = quoted.size() - 1;
  std::size_t i = 1;
  while (i < end) {
    if (quoted[i] == '\\') {
      std::uint32_t code_point = 0;
      const std::size_t length = read_escape(quoted.substr(0, end), i, code_point);
      if (length == 0) return failure("a malformed escape", i);
      if (length > 1) {
        // A \u{...} escape: a scalar value that has no short escape and is
        // not printable ASCII.
        if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
          return failure("an escape of no scalar value", i);
        }
        if (code_point == '\t' || code_point == '\r' || code_point == '\n' ||
            (code_point >= 0x20 && code_point < 0x7F)) {
          return failure("a \\u escape where a short escape or the character is due", i);
        }
        out.escaped.push_back(code_point);
      }
      encode(out.text, code_point);
      i += 1 + length;
      continue;
    }
    const auto length = static_cast<std::size_t>(step(quoted.substr(i, end - i)));
    const std::uint32_t code_point = decode(quoted.substr(i, length));
    if (code_point == '"') return failure("a bare double quote", i);
    if (code_point < 0x20 || code_point == 0x7F) return failure("a bare control character", i);
    out.verbatim.push_back(code_point);
    out.text += quoted.substr(i, length);
    i += length;
  }
  return out;
}

}  // namespace qls::fuzzing
