/*
 * Decodes UTF-8 forwards and backwards, encodes it, and builds lower-casing and trimming on top.
 * `decodeAt` holds the validity rules, and `decodeBefore` defers to it, so both directions agree
 * on what a bad byte is. ASCII is mostly answered here without asking ICU.
 */
#include "base/unicode.h"

#include <unicode/uchar.h>

#include <cassert>

namespace nimbrel {

decoded decodeAt(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const std::size_t n = s.size() - i;
  const unsigned char c = p[0];
  if (c < 0x80) return {c, 1};
  const decoded bad{kReplacement, 1};
  // 80 to BF only continue a sequence, and C0 and C1 could only begin overlong forms of ASCII.
  if (c < 0xC2) return bad;
  if (c < 0xE0) {
    if (n < 2 || !isContinuationByte(p[1])) return bad;
    return {static_cast<char32_t>(((c & 0x1F) << 6) | (p[1] & 0x3F)), 2};
  }
  if (c < 0xF0) {
    if (n < 3) return bad;
    // After E0 a second byte below A0 would be overlong; after ED one above 9F would give a
    // surrogate (U+D800 to U+DFFF).
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (p[1] < lo || p[1] > hi || !isContinuationByte(p[2])) return bad;
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC.
    return {static_cast<char32_t>(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)), 3};
  }
  if (c < 0xF5) {
    if (n < 4) return bad;
    // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
    // U+10FFFF.
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < lo || p[1] > hi || !isContinuationByte(p[2]) || !isContinuationByte(p[3])) return bad;
    return {static_cast<char32_t>(((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) |
                                  ((p[2] & 0x3F) << 6) | (p[3] & 0x3F)),
            4};
  }
  return bad;
}

decoded decodeBefore(std::string_view s, std::size_t end) {
  assert(end > 0 && end <= s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  if (p[end - 1] < 0x80) return {p[end - 1], 1};
  // Walk back over at most three continuation bytes to a possible lead byte; the
  // sequence counts only if it decodes to exactly the bytes up to `end`.
  std::size_t start = end - 1;
  const std::size_t lim = end >= 4 ? end - 4 : 0;
  while (start > lim && isContinuationByte(p[start])) --start;
  // The cut at `end` keeps later bytes from completing a sequence. For E2 82 with `end` 2, the
  // walk stops at 0, the decoding takes 1 byte and 0 + 1 is not 2, so the last byte counts as bad
  // alone.
  const decoded d = decodeAt(s.substr(0, end), start);
  if (start + d.len == end) return d;
  return {kReplacement, 1};
}

// Picks the shortest form by range and does not check `cp`: surrogates and values above U+10FFFF
// must not be passed in.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char32_t simpleLower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
}

bool isSpace(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

bool isPrintable(char32_t cp) {
  constexpr std::uint32_t kGraphic = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  // Other spaces, such as U+00A0, are separators to ICU and so not printable.
  return cp == ' ' || (U_GET_GC_MASK(static_cast<UChar32>(cp)) & kGraphic) != 0;
}

std::string lower(std::string_view s) {
  std::string out;
  // Only a first guess: the result can be longer, since a bad byte grows from 1 byte to 3.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const decoded d = decodeAt(s, i);
    appendUtf8(out, simpleLower(d.cp));
    i += d.len;
  }
  return out;
}

std::string_view trimUnicode(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    const decoded d = decodeAt(s, b);
    // A bad byte decodes to U+FFFD, which is no white space, so it stops the trimming and is kept.
    if (!isSpace(d.cp)) break;
    b += d.len;
  }
  std::size_t e = s.size();
  // The bound at `b` ends the loop for a string of nothing but white space, giving an empty view.
  while (e > b) {
    const decoded d = decodeBefore(s, e);
    if (!isSpace(d.cp)) break;
    e -= d.len;
  }
  return s.substr(b, e - b);
}

}  // namespace nimbrel
