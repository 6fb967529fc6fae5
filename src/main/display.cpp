// SPDX-License-Identifier: Apache-2.0
#include "main/display.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "main/unicode_tables.h"

namespace qls {
namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

// One step of decoding: a well-formed sequence and its code point, or the
// maximal subpart of an ill-formed one, which the display forms replace by a
// single U+FFFD. Resuming right after a maximal subpart means that a byte
// which cannot continue a sequence is examined again as a possible start.
struct Decoded {
  std::uint32_t code_point;
  std::size_t length;  // at least 1
  bool valid;
};

Decoded decode_one(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {lead, 1, true};

  // The range allowed for the second byte is what rules out overlong forms
  // (after E0 and F0), surrogates (after ED) and code points beyond U+10FFFF
  // (after F4); C0, C1 and F5..FF never start a sequence.
  std::size_t continuations = 0;
  std::uint32_t code_point = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
    code_point = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    code_point = lead & 0x0FU;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    code_point = lead & 0x07U;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 1, false};
  }

  std::size_t length = 1;
  for (; length <= continuations; ++length) {
    if (length >= bytes.size()) return {0, length, false};
    const auto next = static_cast<unsigned char>(bytes[length]);
    if (next < low || next > high) return {0, length, false};
    code_point = (code_point << 6U) | (next & 0x3FU);
    low = 0x80;
    high = 0xBF;
  }
  return {code_point, length, true};
}

bool is_escaped(std::uint32_t code_point) {
  if (code_point < 0x80) return code_point < 0x20 || code_point == 0x7F;
  // The last range that starts at or before the code point is the only one
  // that can hold it.
  const auto after = std::upper_bound(
      ESCAPED_CODE_POINTS.begin(), ESCAPED_CODE_POINTS.end(), code_point,
      [](std::uint32_t value, const CodePointRange& range) { return value < range.first; });
  return after != ESCAPED_CODE_POINTS.begin() && code_point <= std::prev(after)->last;
}

void append_code_point_escape(std::string& out, std::uint32_t code_point) {
  char digits[8];
  std::size_t count = 0;
  do {
    digits[count++] = HEX_DIGITS[code_point & 0xFU];
    code_point >>= 4U;
  } while (code_point != 0);
  out += "\\u{";
  while (count > 0) out += digits[--count];
  out += '}';
}

bool is_control(std::uint32_t code_point) {
  return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded decoded = decode_one(bytes.substr(i));
    if (!decoded.valid) return false;
    i += decoded.length;
  }
  return true;
}

std::string plain_form(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Decoded decoded = decode_one(bytes.substr(i));
    if (decoded.valid) {
      out += bytes.substr(i, decoded.length);
    } else {
      out += REPLACEMENT_CHARACTER;
    }
    i += decoded.length;
  }
  return out;
}

std::string quoted_form(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Decoded decoded = decode_one(bytes.substr(i));
    const std::string_view sequence =
        decoded.valid ? bytes.substr(i, decoded.length) : REPLACEMENT_CHARACTER;
    i += decoded.length;
    if (!decoded.valid) {
      out += sequence;  // U+FFFD is printable
      continue;
    }
    switch (decoded.code_point) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\0':
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (is_escaped(decoded.code_point)) {
          append_code_point_escape(out, decoded.code_point);
        } else {
          out += sequence;
        }
    }
  }
  out += '"';
  return out;
}

std::string json_string(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Decoded decoded = decode_one(bytes.substr(i));
    const std::string_view sequence =
        decoded.valid ? bytes.substr(i, decoded.length) : REPLACEMENT_CHARACTER;
    i += decoded.length;
    if (decoded.valid && (decoded.code_point == '"' || decoded.code_point == '\\')) {
      out += '\\';
      out += sequence;
    } else if (decoded.valid && is_control(decoded.code_point)) {
      out += "\\u00";
      out += HEX_DIGITS[decoded.code_point >> 4U];
      out += HEX_DIGITS[decoded.code_point & 0xFU];
    } else {
      out += sequence;  // U+FFFD for an invalid sequence
    }
  }
  out += '"';
  return out;
}

}  // namespace qls
