// Social security numbers: scrambled, first digit 9; or permuted, every digit
// (a leading 9 would leave a tenth of the fakes for every value).
#include "scrub/keyed/decimal.h"
#include "scrub/walk/message.h"

namespace nimbrel {

void msg::fakeSsn(std::string_view r, std::string& out) const {
  const std::size_t at = out.size();
  scramble("ssn", r, out);
  if (permutes("ssn")) return;
  // The first digit outside escape sequences, tracked on the original bytes as
  // `scramble` tracks them, so that no sequence is ever altered.
  escapeScanner scan(sep.esc);
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (scan.plain(r[i]) && isDigit(r[i])) {
      // No real social security number begins with 9.
      out[at + i] = '9';
      break;
    }
  }
}

void msg::ssn(std::string_view r, std::string& out) {
  const std::size_t at = out.size();
  fakeSsn(r, out);
  note(r, std::string_view(out).substr(at), 4);
}

}  // namespace nimbrel
