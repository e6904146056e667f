// Organisations linked to the patient (an employer): a fake name for the real one.
#include "hl7/pieces.h"
#include "scrub/keyed/wordlists.h"
#include "scrub/walk/message.h"

namespace nimbrel {

void msg::xon(std::string_view r, std::string& out) {
  // A fake family name reads as a firm's name and is recorded like a person's,
  // so the employer named again in free text is replaced by the same fake. The
  // ID number (component 3) and organisation identifier (10) are scrambled; the
  // type codes and assigning authority stay.
  eachPiece(r, sep.comp, 9, out, [&](std::size_t i, std::string_view c) {
    if (i == 0) {
      pick(lastNames(), "org", c, out);
    } else if (i == 2 || i == 9) {
      scramble("org-id", c, out);
    } else {
      out.append(c);
    }
  });
}

}  // namespace nimbrel
