// The character-class preserving scrambler, its permuting form for a patient's
// identifiers, and the identifier transformer.
#include <algorithm>
#include <array>

#include "scrub/keyed/hash.h"
#include "scrub/keyed/permute.h"
#include "scrub/walk/message.h"

namespace nimbrel {

namespace {

// The tags under which `scramble` gets identifiers of patients and of persons
// linked to them (relatives, guarantors, the insured): those of the identifier
// kinds, social security numbers, and the identifiers that free text holds.
// Providers ("prov"), organisations, telephone numbers and postal codes are not
// among them.
constexpr std::array<std::string_view, 10> kPermutedTags{
    "id", "acc", "misc", "ssn", "mrn", "plan", "account", "license", "vehicle", "device"};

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

bool msg::permutes(std::string_view tag) const {
  return settings->rules->permuteIds && std::find(kPermutedTags.begin(), kPermutedTags.end(), tag) != kPermutedTags.end();
}

void msg::scramble(std::string_view tag, std::string_view value, std::string& out) const {
  const std::size_t at = out.size();
  out.append(value);
  char* const p = out.data() + at;
  if (permutes(tag)) {
    const shapeSize size = permuteIdentifier(settings->salt, tag, value, sep.esc, p);
    permuted.values += size != shapeSize::none ? 1 : 0;
    permuted.small += size == shapeSize::small ? 1 : 0;
    return;
  }
  generator g = settings->rng(tag, value);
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
