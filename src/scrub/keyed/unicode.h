// The engine's Unicode: upper-casing, folding and word characters, on top of the
// decoding and character classes of base/unicode.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "scrub/keyed/hash.h"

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

// Whether a word of bytes holds one of 0x80 and above or a lower-case ASCII
// letter. Adding 0x1F sets a byte's high bit from 'a' up, adding 0x05 from '{'
// up; a byte that could carry into its neighbour has its own high bit set.
inline bool changesUnderUpper(std::uint64_t w) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t fromA = w + 0x1F1F1F1F1F1F1F1FULL;
  const std::uint64_t pastZ = w + 0x0505050505050505ULL;
  return ((w | (fromA & ~pastZ)) & kHigh) != 0;
}

// Whether `s` is ASCII without a lower-case letter, which upper-casing leaves
// as it is. Eight bytes at a time, since this settles most values before any copy.
inline bool upperAscii(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (changesUnderUpper(w)) return false;
  }
  return !changesUnderUpper(loadTail(s.data() + i, s.size() - i));
}

// `s` upper-cased into `scratch`, which is returned.
std::string_view upperInto(std::string_view s, std::string& scratch);

// The key of a value as a view: of `value` itself when upper-casing changes
// nothing (ASCII without a lower-case letter, the common case), else of `scratch`,
// which then holds it.
inline std::string_view keyOf(std::string_view value, std::string& scratch) {
  const std::string_view t = trim(value);
  return upperAscii(t) ? t : upperInto(t, scratch);
}

}  // namespace nimbrel
