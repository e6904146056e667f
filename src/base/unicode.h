// Unicode over UTF-8 byte strings: strict decoding, and the character classes
// (from ICU) that messages and command lines need. A byte that does not begin a
// valid sequence is one U+FFFD, one byte long; decoding resumes at the next byte.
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

// Whether `c` continues a UTF-8 sequence (10xxxxxx).
inline bool isContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// Strict UTF-8: no overlongs, no surrogates, nothing above U+10FFFF. i < s.size().
decoded decodeAt(std::string_view s, std::size_t i);
// The character that ends just before `end` (end > 0).
decoded decodeBefore(std::string_view s, std::size_t end);

void appendUtf8(std::string& out, char32_t cp);

// Unicode simple lower-case mapping and white space.
char32_t simpleLower(char32_t cp);
bool isSpace(char32_t cp);
// Letters, marks, numbers, punctuation, symbols and the ASCII space: what a
// message may show as it is.
bool isPrintable(char32_t cp);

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
