/*
 * Walks the string one decoded character at a time, appending each in the form in which it can be
 * shown.
 */
#include "base/quote.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "base/unicode.h"

namespace nimbrel {
namespace {

constexpr std::array<std::pair<char32_t, char>, 7> kShortEscapes{{
    {'\a', 'a'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}, {'\v', 'v'},
}};

void appendHex(std::string& out, std::uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Highest digit first: 0x1f in 2 digits shifts by 4 for '1', then by 0 for 'f'.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

// One decoded character `d` whose bytes are `bytes`.
void appendQuoted(std::string& out, decoded d, std::string_view bytes) {
  const char32_t cp = d.cp;
  // Tested first because U+FFFD is itself printable: only the length tells a bad byte (1) from a
  // real U+FFFD (3 bytes), which is shown as it is.
  if (d.len == 1 && cp == kReplacement) {  // a byte that begins no valid sequence
    out.append("\\x");
    appendHex(out, static_cast<unsigned char>(bytes[0]), 2);
    return;
  }
  // Both are printable too, so they must be caught before the test below.
  if (cp == '"' || cp == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(cp));
    return;
  }
  if (isPrintable(cp)) {
    out.append(bytes);
    return;
  }
  const auto esc = std::find_if(kShortEscapes.begin(), kShortEscapes.end(),
                                [cp](const auto& e) { return e.first == cp; });
  if (esc != kShortEscapes.end()) {
    out.push_back('\\');
    out.push_back(esc->second);
  } else if (cp < 0x20 || cp == 0x7F) {
    // No clash with the \x form of a bad byte, which is 0x80 or above: ESC gives \x1b.
    out.append("\\x");
    appendHex(out, cp, 2);
  } else if (cp < 0x10000) {
    out.append("\\u");
    appendHex(out, cp, 4);
  } else {
    out.append("\\U");
    appendHex(out, cp, 8);
  }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string q = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const decoded d = decodeAt(s, i);
    appendQuoted(q, d, s.substr(i, d.len));
    i += d.len;
  }
  q.push_back('"');
  return q;
}

}  // namespace nimbrel
