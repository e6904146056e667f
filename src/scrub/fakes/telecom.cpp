// Telecom numbers scrambled; e-mail addresses replaced whole.
#include <bit>
#include <cstdint>
#include <string>

#include "hl7/pieces.h"
#include "scrub/keyed/decimal.h"
#include "scrub/walk/message.h"

namespace nimbrel {
namespace {

// A domain reserved for documentation, so a fake address can never reach anyone.
constexpr std::string_view kMailDomain = "example.com";

// The components (from 0) scrambled in every run: the free form, area code,
// local number, extension and the unformatted number (component 12: the same
// number again). Under rules derived from the data types also any text
// (component 9: "ask for Maria"), the extension prefix and speed dial code
// (10, 11: parts of a number) and the shared telecommunication identifier (17).
// The use and equipment codes, the country code (coarser than a state), the
// dates (changed as dates are), the expiration reason, protection code and
// preference order stay.
constexpr std::uint32_t kScrambled = 1U << 0 | 1U << 5 | 1U << 6 | 1U << 7 | 1U << 11;
constexpr std::uint32_t kScrambledTyped = kScrambled | 1U << 8 | 1U << 9 | 1U << 10 | 1U << 16;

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
  // The components of kScrambled are scrambled; an e-mail address is replaced
  // whole. Under record-all free text gets them as well.
  const bool record = settings->rules->recordAll;
  const std::uint32_t scrambled = settings->rules->standardTypes ? kScrambledTyped : kScrambled;
  const std::size_t last = std::bit_width(scrambled) - 1;
  eachPiece(r, sep.comp, last, out, [&](std::size_t i, std::string_view c) {
    if (c.empty()) return;
    const std::size_t at = out.size();
    if ((scrambled >> i & 1U) != 0) {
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
