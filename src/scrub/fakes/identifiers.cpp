// The character-class preserving scrambler and the identifier transformer.
#include "scrub/walk/message.h"

namespace nimbrel {

void msg::scramble(std::string_view tag, std::string_view value, std::string& out) const {
  generator g = settings->rng(tag, value);
  const std::size_t at = out.size();
  out.append(value);
  escapeScanner scan(sep.esc);
  for (std::size_t i = at; i < out.size(); ++i) {
    char& c = out[i];
    if (!scan.plain(c)) continue;
    if (c >= '0' && c <= '9') {
      c = static_cast<char>('0' + g.draw(10));
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>('A' + g.draw(26));
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<char>('a' + g.draw(26));
    }
  }
}

void msg::id(std::string_view tag, std::string_view r, std::string& out) {
  // Only the first component changes; the rest is copied as it stands.
  const std::string_view first = r.substr(0, findByte(r, sep.comp, 0));
  if (first.empty()) {
    out.append(r);
    return;
  }
  const std::size_t at = out.size();
  scramble(tag, first, out);
  note(first, std::string_view(out).substr(at), 4);
  out.append(r.substr(first.size()));
}

}  // namespace nimbrel
