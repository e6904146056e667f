// Attachments (ED, RP): what they carry or point at removed, their description kept.
#include "scrub/walk/message.h"

namespace nimbrel {

void msg::attachment(std::string_view r, std::string& out) {
  // An ED value carries its data in component 5, after the source application,
  // type of data, data subtype and encoding, which stay. An RP value has four
  // components at most and points at its data in the first (a URL, a DICOM
  // study UID), which goes; its application, type and subtype stay.
  constexpr std::size_t none = std::string_view::npos;
  std::size_t fifth = 0;  // where component 5 begins; npos: there is none
  for (int i = 0; i < 4 && fifth != none; ++i) {
    fifth = findByte(r, sep.comp, fifth);
    if (fifth != none) ++fifth;
  }
  if (fifth != none) {
    out.append(r.substr(0, fifth));
    const std::size_t after = findByte(r, sep.comp, fifth);
    if (after != none) out.append(r.substr(after));
    return;
  }
  const std::size_t second = findByte(r, sep.comp, 0);
  if (second != none) out.append(r.substr(second));
}

}  // namespace nimbrel
