// SPDX-License-Identifier: Apache-2.0
// Independent models of the two display forms, for the fuzz targets to hold
// the launcher's own against. They are written differently on purpose: a
// sequence is judged by the range of code points its bytes can still lead
// to, not by a table of allowed second bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qls::fuzzing {

// The bytes with each maximal ill-formed subpart replaced by U+FFFD.
std::string reference_plain_form(std::string_view bytes);

bool reference_is_valid_utf8(std::string_view bytes);

// A quoted form taken apart again: the text between the quotes with every
// escape undone, and the code points that were written as an escape or
// written as they are.
struct Unquoted {
  std::string text;
  std::vector<std::uint32_t> escaped;
  std::vector<std::uint32_t> verbatim;
};

// Undoes a quoted form, or says why it is not one: a missing quote, an
// unknown or malformed escape, a quote or backslash or control character left
// bare, an escape where the short form or the bare character is due.
struct UnquoteFailure {
  std::string reason;
};

Result<Unquoted, UnquoteFailure> unquote(std::string_view quoted);

}  // namespace qls::fuzzing
