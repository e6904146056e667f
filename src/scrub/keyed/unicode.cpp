// Upper-casing, folding and word characters over ICU; keys of values.
#include "scrub/keyed/unicode.h"

#include <unicode/uchar.h>

namespace nimbrel {

char32_t simpleUpper(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(cp)));
}

char32_t simpleFold(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT));
}

bool isWord(std::int32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
           cp == '_';
  }
  if (cp == static_cast<std::int32_t>(kReplacement)) return true;
  if (cp > 0x10FFFF) return false;
  const std::int32_t mask = U_GET_GC_MASK(cp);
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
}

std::string_view upperInto(std::string_view s, std::string& scratch) {
  scratch.clear();
  appendUpper(scratch, s);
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

}  // namespace nimbrel
