// Feeds arbitrary bytes to the display forms: the quoted form must undo to
// the plain form, escape exactly what it must, and be consistent about which
// characters it escapes; the plain form and the UTF-8 check must agree with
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
}

}  // namespace
}  // namespace qls::fuzzing

// libFuzzer looks the entry point up by this name.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qls::fuzzing::run_one(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
