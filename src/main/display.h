// SPDX-License-Identifier: Apache-2.0
// The two ways an argument is shown inside a message.
#pragma once

#include <string>
#include <string_view>

namespace qls {

// The bytes as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string plain_form(std::string_view bytes);

// The plain form in double quotes, with `"` and `\` escaped, NUL, tab, CR
// and LF as \0 \t \r \n, and any other non-printable or combining character
// as \u{hex}.
std::string quoted_form(std::string_view bytes);

// The plain form as a JSON string, between double quotes: `"` and `\`
// behind a backslash, every control character (U+0000 to U+001F, U+007F,
// U+0080 to U+009F) as \u00xx, everything else as it is. Valid JSON and
// one line, whatever the bytes.
std::string json_string(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 throughout (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace qls
