// Telecom numbers scrambled; e-mail addresses replaced whole.
#include <string>

#include "hl7/pieces.h"
#include "scrub/decimal.h"
#include "scrub/message.h"

namespace nimbrel {
namespace {

// A domain reserved for documentation, so a fake address can never reach anyone.
constexpr std::string_view kMailDomain = "example.com";

}  // namespace

void msg::phone(std::string_view r, std::string& out) {
  // Free form, area code, local number and extension are scrambled; an e-mail
  // address is replaced whole.
  eachPiece(r, comp, 7, out, [&](std::size_t i, std::string_view c) {
    if (c.empty()) return;
    if (i == 0 || i >= 5) {
      scramble("phone", c, out);
    } else if (i == 3 && c.find('@') != std::string_view::npos) {
      generator g = d->rng("email", c);
      std::string address = "user";
      appendPadded(address, static_cast<int>(g.draw(10000)), 4);
      address.push_back('@');
      address.append(kMailDomain);
      appendEscaped(address, {fs, comp, rep, esc, sub}, out);
    } else {
      out.append(c);
    }
  });
}

}  // namespace nimbrel
