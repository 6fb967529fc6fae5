#include "main/display.h"

namespace qls {
// Placeholder until the display forms land.
std::string plain_form(std::string_view bytes) { return std::string(bytes); }
std::string quoted_form(std::string_view bytes) { return "\"" + std::string(bytes) + "\""; }
}  // namespace qls
