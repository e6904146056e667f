// Escaping a text under the message's separators.
#include <algorithm>
#include <iterator>
#include <utility>

#include "scrub/message.h"

namespace nimbrel {

void msg::appendEscaped(std::string_view s, std::string& out) const {
  // In this order, so a byte serving as two separators gets the first one's letter.
  const std::pair<char, char> escapes[] = {{fs, 'F'}, {comp, 'S'}, {rep, 'R'}, {sub, 'T'}, {esc, 'E'}};
  for (char c : s) {
    const auto* e = std::find_if(std::begin(escapes), std::end(escapes), [c](const auto& x) { return x.first == c; });
    if (e == std::end(escapes)) {
      out.push_back(c);
      continue;
    }
    out.push_back(esc);
    out.push_back(e->second);
    out.push_back(esc);
  }
}

}  // namespace nimbrel
