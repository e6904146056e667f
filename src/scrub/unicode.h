// Unicode helpers over UTF-8 byte strings. A byte that does not begin a valid
// sequence is one U+FFFD, one byte long; decoding resumes at the next byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel {

inline constexpr char32_t kReplacement = 0xFFFD;

struct decoded {
  char32_t cp;
  std::uint32_t len;  // bytes taken from the input, at least 1
};

// Strict UTF-8: no overlongs, no surrogates, nothing above U+10FFFF.
decoded decodeAt(std::string_view s, std::size_t i);
// The character that ends just before `end` (end > 0).
decoded decodeBefore(std::string_view s, std::size_t end);

void appendUtf8(std::string& out, char32_t cp);

// Unicode simple case mapping and folding, white space and word characters.
char32_t simpleUpper(char32_t cp);
char32_t simpleLower(char32_t cp);
char32_t simpleFold(char32_t cp);
bool isSpace(char32_t cp);
// Underscore, U+FFFD, letters (L), marks (M) and decimal digits (Nd).
bool isWord(std::int32_t cp);

// Appends `s` upper-cased; a bad byte becomes EF BF BD.
void appendUpper(std::string& out, std::string_view s);
// `s` lower-cased; a bad byte becomes EF BF BD.
std::string lower(std::string_view s);
std::string_view trimUnicode(std::string_view s);
// Leading and trailing Unicode white space removed; values that start and end
// with printable ASCII, the common case, return at once.
inline std::string_view trim(std::string_view s) {
  if (s.empty()) return s;
  const auto first = static_cast<unsigned char>(s.front());
  const auto last = static_cast<unsigned char>(s.back());
  if (first > 0x20 && first < 0x7F && last > 0x20 && last < 0x7F) return s;
  return trimUnicode(s);
}

inline bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace nimbrel

namespace nimbrel {

// Appends the key of a value: trimmed, then upper-cased. The one form under which
// values are seeded, recorded in the replacement memory and looked up there.
inline void appendKey(std::string& out, std::string_view value) { appendUpper(out, trim(value)); }

// The key of a value as a view: of `value` itself when upper-casing changes
// nothing (ASCII without a lower-case letter, the common case), else of `scratch`,
// which then holds it.
std::string_view keyOf(std::string_view value, std::string& scratch);

}  // namespace nimbrel
