// The character-class preserving scrambler and the identifier transformer.
#include "hl7/scrubber.h"
#include "scrub/split.h"

namespace nimbrel {

std::string msg::scramble(std::string_view tag, std::string_view value) const {
  generator g = d->rng(tag, value);
  std::string out(value);
  // A byte of 0x80 or above never counts as the escape character.
  const bool hasEsc = static_cast<unsigned char>(esc) < 0x80;
  bool inEscape = false;
  for (char& c : out) {
    if (hasEsc && c == esc) {
      inEscape = !inEscape;
    } else if (inEscape) {
      continue;
    } else if (c >= '0' && c <= '9') {
      c = static_cast<char>('0' + g.draw(10));
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>('A' + g.draw(26));
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<char>('a' + g.draw(26));
    }
  }
  return out;
}

std::string msg::id(std::string_view tag, std::string_view r) {
  // Only the first component changes; the rest is copied as it stands.
  const std::string_view first = r.substr(0, findByte(r, comp, 0));
  if (first.empty()) return std::string(r);
  std::string out = scramble(tag, first);
  note(first, out, 4);
  out.append(r.substr(first.size()));
  return out;
}

}  // namespace nimbrel
