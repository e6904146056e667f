#include "scrub/unicode.h"

#include <unicode/uchar.h>

#include <cassert>

namespace nimbrel {
namespace {

inline bool cont(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

decoded decodeAt(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const std::size_t n = s.size() - i;
  const unsigned char c = p[0];
  if (c < 0x80) return {c, 1};
  const decoded bad{kReplacement, 1};
  if (c < 0xC2) return bad;
  if (c < 0xE0) {
    if (n < 2 || !cont(p[1])) return bad;
    return {static_cast<char32_t>(((c & 0x1F) << 6) | (p[1] & 0x3F)), 2};
  }
  if (c < 0xF0) {
    if (n < 3) return bad;
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (p[1] < lo || p[1] > hi || !cont(p[2])) return bad;
    return {static_cast<char32_t>(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)), 3};
  }
  if (c < 0xF5) {
    if (n < 4) return bad;
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < lo || p[1] > hi || !cont(p[2]) || !cont(p[3])) return bad;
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
  while (start > lim && cont(p[start])) --start;
  const decoded d = decodeAt(s.substr(0, end), start);
  if (start + d.len == end) return d;
  return {kReplacement, 1};
}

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

char32_t simpleUpper(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(cp)));
}

char32_t simpleLower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
}

char32_t simpleFold(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT));
}

bool isSpace(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

bool isWord(std::int32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
           cp == '_';
  }
  // U+FFFD is a symbol by category, so the mask below would reject it.
  if (cp == static_cast<std::int32_t>(kReplacement)) return true;
  if (cp > 0x10FFFF) return false;
  const std::int32_t mask = U_GET_GC_MASK(cp);
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
}

namespace {

// ASCII without a lower-case letter: upper-casing leaves it as it is.
bool upperAscii(std::string_view s) {
  bool plain = true;
  for (unsigned char c : s) plain &= c < 0x80 && !(c >= 'a' && c <= 'z');
  return plain;
}

}  // namespace

// The result lives only as long as `value` and `scratch` stay unchanged; a later call with the
// same `scratch` may overwrite it.
std::string_view keyOf(std::string_view value, std::string& scratch) {
  const std::string_view t = trim(value);
  if (upperAscii(t)) return t;
  scratch.clear();
  appendUpper(scratch, t);
  return scratch;
}

void appendUpper(std::string& out, std::string_view s) {
  if (upperAscii(s)) {
    out.append(s);
    return;
  }
  for (std::size_t i = 0; i < s.size();) {
    // ASCII runs are copied whole and mapped in place.
    std::size_t j = i;
    while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80) ++j;
    if (j > i) {
      const std::size_t at = out.size();
      out.append(s.substr(i, j - i));
      // In place works because ASCII keeps its length; other characters may not, as the two-byte ı
      // becomes the one-byte I.
      for (std::size_t k = at; k < out.size(); ++k)
        if (out[k] >= 'a' && out[k] <= 'z') out[k] = static_cast<char>(out[k] - 32);
      i = j;
      continue;
    }
    const decoded d = decodeAt(s, i);
    appendUtf8(out, simpleUpper(d.cp));
    i += d.len;
  }
}

std::string lower(std::string_view s) {
  std::string out;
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
    if (!isSpace(d.cp)) break;
    b += d.len;
  }
  std::size_t e = s.size();
  while (e > b) {
    const decoded d = decodeBefore(s, e);
    if (!isSpace(d.cp)) break;
    e -= d.len;
  }
  return s.substr(b, e - b);
}

}  // namespace nimbrel
