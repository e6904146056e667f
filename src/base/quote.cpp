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

void appendByte(std::string& out, std::uint32_t b) {
  out.append("\\x");
  appendHex(out, b, 2);
}

bool isControl(char32_t cp) { return cp < 0x20 || cp == 0x7F; }

// A byte that begins no valid sequence.
bool isStray(decoded d) { return d.len == 1 && d.cp == kReplacement; }

void appendControl(std::string& out, char32_t cp) {
  const auto esc = std::find_if(kShortEscapes.begin(), kShortEscapes.end(),
                                [cp](const auto& e) { return e.first == cp; });
  if (esc != kShortEscapes.end()) {
    out.push_back('\\');
    out.push_back(esc->second);
  } else {
    appendByte(out, cp);
  }
}

// One decoded character `d` whose bytes are `bytes`.
void appendQuoted(std::string& out, decoded d, std::string_view bytes) {
  const char32_t cp = d.cp;
  if (isStray(d)) {
    appendByte(out, static_cast<unsigned char>(bytes[0]));
    return;
  }
  if (cp == '"' || cp == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(cp));
    return;
  }
  if (isPrintable(cp)) {
    out.append(bytes);
    return;
  }
  if (isControl(cp)) {
    appendControl(out, cp);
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

void appendOneLine(std::string& out, std::string_view s) {
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (isControl(c)) break;
    if (c < 0x80) continue;
    const decoded d = decodeAt(s, i);
    if (isStray(d)) break;
    i += d.len - 1;
  }
  if (i == s.size()) {
    out.append(s);
    return;
  }
  for (i = 0; i < s.size();) {
    const decoded d = decodeAt(s, i);
    if (isStray(d)) {
      appendByte(out, static_cast<unsigned char>(s[i]));
    } else if (d.cp == '\\') {
      out.append("\\\\");
    } else if (isControl(d.cp)) {
      appendControl(out, d.cp);
    } else {
      out.append(s.substr(i, d.len));
    }
    i += d.len;
  }
}

}  // namespace nimbrel
