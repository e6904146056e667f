// The character-class preserving scrambler and the identifier transformer.
#include "scrub/keyed/hash.h"
#include "scrub/walk/message.h"

namespace nimbrel {

namespace {

// A new digit for a digit, a letter of its case for a letter; other bytes stay.
inline void redraw(char& c, generator& g) {
  if (c >= '0' && c <= '9') {
    c = static_cast<char>('0' + g.draw(10));
  } else if (c >= 'A' && c <= 'Z') {
    c = static_cast<char>('A' + g.draw(26));
  } else if (c >= 'a' && c <= 'z') {
    c = static_cast<char>('a' + g.draw(26));
  }
}

}  // namespace

void msg::scramble(std::string_view tag, std::string_view value, std::string& out) const {
  generator g = settings->rng(tag, value);
  const std::size_t at = out.size();
  out.append(value);
  char* const p = out.data() + at;
  if (!holdsByte(value, sep.esc)) {  // as most values: no escape sequence to keep
    for (std::size_t i = 0; i < value.size(); ++i) redraw(p[i], g);
    return;
  }
  escapeScanner scan(sep.esc);
  for (std::size_t i = 0; i < value.size(); ++i)
    if (scan.plain(p[i])) redraw(p[i], g);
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
