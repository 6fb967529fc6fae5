// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary bytes to the display forms: the quoted form must undo to
// the plain form, escape exactly what it must, and be consistent about which
// characters it escapes, and the characters whose class is beyond dispute
// must be escaped or shown as they are; the plain form and the UTF-8 check must agree with
// an independent decoder.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "main/display.h"
#include "text_reference.h"

namespace qls::fuzzing {
namespace {

struct CodePoints {
  std::uint32_t first;
  std::uint32_t last;
};

// Characters whose class no table can dispute: controls, format characters,
// line and paragraph separators and combining marks are escaped; letters of
// Latin-1 and the common CJK ideographs, and U+FFFD, which stands for
// invalid bytes, are shown as they are.
constexpr CodePoints ALWAYS_ESCAPED[] = {
    {0x80, 0x9F},     {0xAD, 0xAD},     {0x300, 0x36F},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};
constexpr CodePoints NEVER_ESCAPED[] = {{0xC0, 0xFF}, {0x4E00, 0x9FFF}, {0xFFFD, 0xFFFD}};

template <std::size_t N>
bool is_in(const CodePoints (&table)[N], std::uint32_t code_point) {
  return std::any_of(std::begin(table), std::end(table), [&](const CodePoints& range) {
    return code_point >= range.first && code_point <= range.last;
  });
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(value));
  return text;
}

void run_one(std::string_view bytes) {
  const std::string plain = plain_form(bytes);
  const std::string expected_plain = reference_plain_form(bytes);
  check(plain == expected_plain, "plain form differs from the reference decoder", plain);
  check(is_valid_utf8(bytes) == reference_is_valid_utf8(bytes),
        "UTF-8 check differs from the reference decoder", "");
  check(is_valid_utf8(bytes) == (plain == bytes), "valid UTF-8 must show unchanged", "");
  check(plain_form(plain) == plain, "the plain form of a plain form changes", plain);

  const std::string quoted = quoted_form(bytes);
  auto unquoted = unquote(quoted);
  check(unquoted.ok(), "not a quoted form", unquoted.ok() ? quoted : unquoted.error().reason);
  check(unquoted.value().text == plain, "the quoted form does not undo to the plain form", quoted);
  check(quoted_form(plain) == quoted, "quoting the plain form gives another text", quoted);

  // A character is either always escaped or never.
  std::vector<std::uint32_t> escaped = unquoted.value().escaped;
  std::vector<std::uint32_t> verbatim = unquoted.value().verbatim;
  std::sort(escaped.begin(), escaped.end());
  std::sort(verbatim.begin(), verbatim.end());
  std::vector<std::uint32_t> both;
  std::set_intersection(escaped.begin(), escaped.end(), verbatim.begin(), verbatim.end(),
                        std::back_inserter(both));
  check(both.empty(), "a character is escaped in one place and bare in another",
        both.empty() ? "" : hex(both.front()));

  for (const std::uint32_t code_point : escaped) {
    check(!is_in(NEVER_ESCAPED, code_point), "a printable character is escaped", hex(code_point));
  }
  for (const std::uint32_t code_point : verbatim) {
    check(!is_in(ALWAYS_ESCAPED, code_point), "a control, format or combining character is bare",
          hex(code_point));
  }
}

}  // namespace
}  // namespace qls::fuzzing

// libFuzzer looks the entry point up by this name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qls::fuzzing::run_one(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
