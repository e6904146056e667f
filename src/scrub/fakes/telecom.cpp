// Telecom numbers scrambled; e-mail addresses replaced whole.
#include <string>

#include "hl7/pieces.h"
#include "scrub/keyed/decimal.h"
#include "scrub/walk/message.h"

namespace nimbrel {
namespace {

// A domain reserved for documentation, so a fake address can never reach anyone.
constexpr std::string_view kMailDomain = "example.com";

}  // namespace

void msg::fakeEmail(std::string_view address, std::string& out) const {
  generator g = settings->rng("email", address);
  std::string fake = "user";
  appendPadded(fake, static_cast<int>(g.draw(10000)), 4);
  fake.push_back('@');
  fake.append(kMailDomain);
  appendEscaped(fake, sep, out);
}

void msg::phone(std::string_view r, std::string& out) {
  // Free form, area code, local number, extension and the unformatted number
  // (component 12: the same number again) are scrambled; an e-mail address is
  // replaced whole. Under record-all free text gets them as well.
  const bool record = settings->rules->recordAll;
  eachPiece(r, sep.comp, 11, out, [&](std::size_t i, std::string_view c) {
    if (c.empty()) return;
    const std::size_t at = out.size();
    if (i == 0 || (i >= 5 && i <= 7) || i == 11) {
      scramble("phone", c, out);
    } else if (i == 3 && c.find('@') != std::string_view::npos) {
      fakeEmail(c, out);
    } else {
      out.append(c);
      return;
    }
    if (record) note(c, std::string_view(out).substr(at), 4);
  });
}

}  // namespace nimbrel
