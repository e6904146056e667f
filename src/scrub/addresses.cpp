// Fake street lines and apartments; postal codes scrambled.
#include <string>

#include "hl7/pieces.h"
#include "scrub/message.h"
#include "scrub/wordlists.h"

namespace nimbrel {

// Replaces components 0, 1 and 4, counted from zero; empty ones stay empty, and the others are
// copied as they are.
void msg::addr(std::string_view r, std::string& out) {
  eachPiece(r, comp, 4, out, [&](std::size_t i, std::string_view c) {
    if (c.empty() || (i != 0 && i != 1 && i != 4)) {
      out.append(c);
    } else if (i == 0) {
      generator g = d->rng("street", c);
      // put() checks no bounds: the number takes up to four bytes and the spaces two, so the
      // longest street name and type together must fit in 58.
      char line[64];
      std::size_t n = 0;
      auto put = [&](std::string_view w) {
        w.copy(line + n, w.size());
        n += w.size();
      };
      // Gives 100 to 9899, so three or four digits.
      put(std::to_string(g.draw(9800) + 100));
      line[n++] = ' ';
      put(streetNames()[g.draw(streetNames().size())]);
      line[n++] = ' ';
      put(streetTypes()[g.draw(streetTypes().size())]);
      appendMatchCase(out, c, std::string_view(line, n));
    } else if (i == 1) {
      generator g = d->rng("apt", c);
      out.append("APT ").append(std::to_string(g.draw(400) + 1));
    } else {
      scramble("zip", c, out);
    }
  });
}

}  // namespace nimbrel
