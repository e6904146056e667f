// The engine's Unicode: upper-casing, folding and word characters, on top of the
// decoding and character classes of base/unicode.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/unicode.h"

namespace nimbrel {

// Unicode simple case mapping and folding, and word characters.
char32_t simpleUpper(char32_t cp);
char32_t simpleFold(char32_t cp);
// Underscore, U+FFFD, letters (L), marks (M) and decimal digits (Nd).
bool isWord(std::int32_t cp);

// Appends `s` upper-cased; a bad byte becomes EF BF BD.
void appendUpper(std::string& out, std::string_view s);

// Appends the key of a value: trimmed, then upper-cased. The one form under which
// values are seeded, recorded in the replacement memory and looked up there.
inline void appendKey(std::string& out, std::string_view value) { appendUpper(out, trim(value)); }

// The key of a value as a view: of `value` itself when upper-casing changes
// nothing (ASCII without a lower-case letter, the common case), else of `scratch`,
// which then holds it.
std::string_view keyOf(std::string_view value, std::string& scratch);

}  // namespace nimbrel
