// SPDX-License-Identifier: Apache-2.0
// How arguments are shown inside messages: the plain form (invalid UTF-8
// replaced) and the quoted form (replaced, then quoted and escaped).
#include "main/display.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qls {
namespace {

using namespace std::string_view_literals;

// The UTF-8 bytes of U+FFFD. It is a view, so rows that join it to other text wrap it in
// std::string first; `+` does not join a string and a view.
constexpr std::string_view FFFD = "\xEF\xBF\xBD";

// The UTF-8 encoding of any value up to 0x10FFFF, surrogates included, so
// that the tests can build both well-formed and surrogate sequences.
std::string encode(std::uint32_t c) {
  std::string out;
  // Keeps the low eight bits of the value, so 0xC3 becomes the byte C3 whether char is signed or
  // not.
  auto byte = [&out](std::uint32_t value) { out += static_cast<char>(value); };
  // Each branch takes the shortest form that holds the value: 7, 11, 16 or 21 bits. An overlong
  // form never comes out of here, so the tests write those as literal bytes.
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    // The lead byte carries the high bits and each continuation byte six more: 0xE9 gives 0xC0 | 3
    // = C3, then 0x80 | 0x29 = A9.
    byte(0xC0 | (c >> 6));
    byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Surrogates fall in this range and are not turned away: 0xD800 gives ED A0 80, the same bytes
    // as the "encoded surrogate" rows.
    byte(0xE0 | (c >> 12));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  } else {
    // For 0x1F600 the shifts give 0, 0x1F, 0x18 and 0, hence F0 9F 98 80. The largest value,
    // 0x10FFFF, has the lead byte F4.
    byte(0xF0 | (c >> 18));
    byte(0x80 | ((c >> 12) & 0x3F));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  }
  return out;
}

// A count of zero or less gives an empty string.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(PlainForm, ReplacesEachMaximalInvalidSubpartByOneReplacementCharacter) {
  struct Case {
    const char* name;
    std::string_view bytes;
    std::string plain;
  };
  // Bytes that could still begin a well-formed sequence are replaced together, so F0 9F 98 gives
  // one replacement character. In E0 80 AF the 80 may not follow E0, so each of the three bytes
  // stands alone and gives its own. Literals such as "a\xFF" "b" are split because a hex escape
  // takes in every hex digit after it, and b is one.
  const Case cases[] = {
      {"empty", "", ""},
      {"ascii", "/home/user/work dir", "/home/user/work dir"},
      {"two, three and four byte sequences", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"a replacement character stays", FFFD, std::string(FFFD)},
      {"lone continuation byte", "\x80", std::string(FFFD)},
      {"byte that never starts a sequence",
       "a\xFF"
       "b",
       "a" + std::string(FFFD) + "b"},
      {"truncated four-byte sequence", "\xF0\x9F\x98", std::string(FFFD)},
      {"truncated sequence before ascii",
       "\xE2\x82"
       "A",
       std::string(FFFD) + "A"},
      {"truncated sequence at the end", "x\xC3", "x" + std::string(FFFD)},
      {"sequence cut short by a new lead byte", "\xE2\xC3\xA9", std::string(FFFD) + "\xC3\xA9"},
      {"overlong two-byte slash", "\xC0\xAF", repeat(FFFD, 2)},
      {"overlong three-byte form", "\xE0\x80\xAF", repeat(FFFD, 3)},
      {"overlong four-byte form", "\xF0\x80\x80\xAF", repeat(FFFD, 4)},
      {"encoded surrogate", "\xED\xA0\x80", repeat(FFFD, 3)},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", repeat(FFFD, 4)},
      {"lead byte F5", "\xF5\x80\x80\x80", repeat(FFFD, 4)},
      {"invalid byte inside a sequence", "\xE2\x28\xA1",
       std::string(FFFD) + "(" + std::string(FFFD)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plain_form(c.bytes), c.plain);
    // Validity needs no column of its own: the input is valid exactly when the plain form leaves
    // it unchanged. The row with a real U+FFFD holds this apart from merely finding a replacement
    // character in the result.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.plain == c.bytes);
  }
}

TEST(PlainForm, KeepsEveryScalarValueAndReplacesEverySurrogate) {
  // Covers all 0x110000 values, zero included, which encode() turns into a string of one NUL byte.
  for (std::uint32_t c = 0; c <= 0x10FFFF; ++c) {
    const std::string bytes = encode(c);
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    // Equality is the failure here: a surrogate reported valid, or any other value reported
    // invalid. A surrogate costs three replacement characters because its second byte, A0 to BF,
    // may not follow ED.
    if (is_valid_utf8(bytes) == surrogate ||
        plain_form(bytes) != (surrogate ? repeat(FFFD, 3) : bytes)) {
      // Stops at the first wrong value; an EXPECT in the loop could print over a million failures.
      ADD_FAILURE() << "code point " << std::hex << c;
      break;
    }
  }
}

TEST(QuotedForm, EscapesQuotesBackslashesControlsAndCombiningMarks) {
  struct Case {
    const char* name;
    std::string_view bytes;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"mode word", "full", R"("full")"},
      {"option joined to its value", "--mode=read-only", R"("--mode=read-only")"},
      {"double quote", "say \"hi\"", R"("say \"hi\"")"},
      {"backslash", "a\\b", R"("a\\b")"},
      {"single quote is kept", "it's", R"("it's")"},
      {"nul", "a\0b"sv, R"("a\0b")"},
      {"tab, carriage return, line feed", "\t\r\n", R"("\t\r\n")"},
      {"bell", "\x07", R"("\u{7}")"},
      {"escape", "\x1B[1m", R"("\u{1b}[1m")"},
      {"delete", "\x7F", R"("\u{7f}")"},
      {"C1 control", "\xC2\x85", R"("\u{85}")"},
      {"no-break space", "\xC2\xA0", R"("\u{a0}")"},
      {"inverted exclamation mark right after it", "\xC2\xA1", "\"\xC2\xA1\""},
      {"soft hyphen", "\xC2\xAD", R"("\u{ad}")"},
      {"ideographic space", "\xE3\x80\x80", R"("\u{3000}")"},
      {"line separator", "\xE2\x80\xA8", R"("\u{2028}")"},
      {"paragraph separator", "\xE2\x80\xA9", R"("\u{2029}")"},
      {"byte order mark", "\xEF\xBB\xBF", R"("\u{feff}")"},
      {"right-to-left override",
       "\xE2\x80\xAE"
       "abc",
       R"("\u{202e}abc")"},
      {"language tag", "\xF3\xA0\x80\x81", R"("\u{e0001}")"},
      {"combining acute accent", "e\xCC\x81", R"("e\u{301}")"},
      {"combining mark at the start",
       "\xCC\x81"
       "e",
       R"("\u{301}e")"},
      {"zero width joiner",
       "a\xE2\x80\x8D"
       "b",
       R"("a\u{200d}b")"},
      {"variation selector", "\xEF\xB8\x8F", R"("\u{fe0f}")"},
      {"variation selector supplement", "\xF3\xA0\x84\x80", R"("\u{e0100}")"},
      {"unassigned", "\xCD\xB8", R"("\u{378}")"},
      {"unassigned right after the Hangul syllables", "\xED\x9E\xA4", R"("\u{d7a4}")"},
      {"noncharacter", "\xEF\xBF\xBE", R"("\u{fffe}")"},
      {"highest code point", "\xF4\x8F\xBF\xBF", R"("\u{10ffff}")"},
      {"private use", "\xEE\x80\x80", R"("\u{e000}")"},
      {"plane 15 private use", "\xF3\xB0\x80\x80", R"("\u{f0000}")"},
      {"plane 16 private use, last", "\xF4\x8F\xBF\xBD", R"("\u{10fffd}")"},
      {"letters with accents", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"spacing combining mark is printable", "\xE0\xA4\x83", "\"\xE0\xA4\x83\""},
      {"first and last CJK ideograph", "\xE4\xB8\x80\xE9\xBF\xBF", "\"\xE4\xB8\x80\xE9\xBF\xBF\""},
      {"first and last Hangul syllable", "\xEA\xB0\x80\xED\x9E\xA3",
       "\"\xEA\xB0\x80\xED\x9E\xA3\""},
      {"CJK extension B", "\xF0\xA0\x80\x80", "\"\xF0\xA0\x80\x80\""},
      {"emoji", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"replacement character", FFFD, "\"\xEF\xBF\xBD\""},
      {"invalid bytes then a line feed", "\xFF\xC0\n", "\"\xEF\xBF\xBD\xEF\xBF\xBD\\n\""},
      {"encoded surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quoted_form(c.bytes), c.quoted);
  }
}

TEST(QuotedForm, NeverEscapesPrintableAsciiButQuoteAndBackslash) {
  // Runs from space to tilde; 0x7F is left out because delete is escaped, as a row above shows.
  for (char c = 0x20; c < 0x7F; ++c) {
    SCOPED_TRACE(std::string(1, c));
    // The braces make a string of two characters, a backslash and c. Parentheses would choose the
    // constructor that takes a count and repeat c 92 times.
    const std::string shown = c == '"' || c == '\\' ? std::string{'\\', c} : std::string(1, c);
    EXPECT_EQ(quoted_form(std::string(1, c)), "\"" + shown + "\"");
  }
}

// The message on the report channel: valid JSON on one line whatever the
// bytes, and nothing escaped that JSON lets through as it is.
TEST(JsonString, EscapesWhatJsonAndOneLineNeedAndNothingElse) {
  struct Case {
    const char* name;
    // Owns its bytes, since several rows build them with encode(), whose result is a temporary
    // that a view would outlive.
    std::string bytes;
    std::string json;
  };
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"printable ASCII and the single quote", "/w d/'x'", R"("/w d/'x'")"},
      {"quote and backslash", "\"\\", R"("\"\\")"},
      {"line feed, carriage return and tab", "a\nb\rc\td", R"("a\u000ab\u000dc\u0009d")"},
      {"NUL and the escape character", std::string("\0\x1B", 2), R"("\u0000\u001b")"},
      {"delete", "\x7F", R"("\u007f")"},
      {"C1 controls", encode(0x80) + encode(0x85) + encode(0x9F), R"("\u0080\u0085\u009f")"},
      {"just past the C1 controls", encode(0xA0), "\"" + encode(0xA0) + "\""},
      {"line and paragraph separators pass", encode(0x2028) + encode(0x2029),
       "\"" + encode(0x2028) + encode(0x2029) + "\""},
      {"combining and other scripts pass", "e\xCC\x81\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\"e\xCC\x81\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"invalid bytes",
       "a\xFF\xC0\x80"
       "b",
       "\"a" + repeat(FFFD, 3) + "b\""},
      {"a surrogate", encode(0xD800), "\"" + repeat(FFFD, 3) + "\""},
      {"a truncated sequence before a quote", "\xE2\x82\"", "\"" + std::string(FFFD) + R"(\"")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_string(c.bytes), c.json);
  }
}

}  // namespace
}  // namespace qls
