// Fake street lines and apartments; postal codes scrambled, or under Safe Harbor
// cut to three digits with city, county and census tract emptied.
#include <string>

#include "hl7/pieces.h"
#include "scrub/keyed/decimal.h"
#include "scrub/walk/message.h"
#include "scrub/rules/safeharbor.h"
#include "scrub/keyed/wordlists.h"

namespace nimbrel {

void msg::addr(std::string_view r, std::string& out) {
  // Safe Harbor keeps the state and the country alone: city (2), other geographic
  // designation (7), county (8) and census tract (9) go, the postal code (4)
  // keeps three digits.
  const bool harbor = settings->rules->addresses == addressMode::safeHarbor;
  const bool record = settings->rules->recordAll;
  eachPiece(r, sep.comp, harbor ? 9 : 4, out, [&](std::size_t i, std::string_view c) {
    const std::size_t at = out.size();
    if (c.empty()) {
      out.append(c);
    } else if (i == 0) {
      generator g = settings->rng("street", c);
      char line[64];
      std::size_t n = 0;
      auto put = [&](std::string_view w) {
        w.copy(line + n, w.size());
        n += w.size();
      };
      put(std::to_string(g.draw(9800) + 100));
      line[n++] = ' ';
      put(streetNames()[g.draw(streetNames().size())]);
      line[n++] = ' ';
      put(streetTypes()[g.draw(streetTypes().size())]);
      appendMatchCase(out, c, std::string_view(line, n));
      if (record) note(c, std::string_view(out).substr(at), 4);
    } else if (i == 1) {
      generator g = settings->rng("apt", c);
      out.append("APT ").append(std::to_string(g.draw(400) + 1));
    } else if (i == 4) {
      if (harbor && c.size() >= 3 && isDigit(c[0]) && isDigit(c[1]) && isDigit(c[2])) {
        out.append(zip3Restricted(c.substr(0, 3)) ? std::string_view("000") : c.substr(0, 3));
      } else {
        scramble("zip", c, out);
      }
      if (record) note(c, std::string_view(out).substr(at), 4);
    } else if (harbor && (i == 2 || i >= 7) && !isHl7Null(c)) {
      // emptied
    } else {
      out.append(c);
    }
  });
}

}  // namespace nimbrel
