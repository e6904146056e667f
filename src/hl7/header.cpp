#include "hl7/header.h"

#include <algorithm>

namespace nimbrel {

mshHeader readMshHeader(std::string_view message) {
  mshHeader h;
  segmentCursor segs(message);
  for (std::string_view seg; segs.next(seg);) {
    seg.remove_prefix(leadingRun(seg));
    if (seg.size() < 3 || seg.substr(0, 3) != "MSH") continue;
    h.sep = readDelimiters(seg);
    if (seg.size() < 4 || !isSeparatorByte(static_cast<unsigned char>(seg[3]))) return h;
    std::string_view rest = segmentBody(seg, 0).substr(4);
    const std::size_t encEnd = rest.find(h.sep.fs);
    h.encoding = rest.substr(0, encEnd);
    if (encEnd == std::string_view::npos) return h;
    rest.remove_prefix(encEnd + 1);
    for (std::size_t n = 3; n < h.fields.size(); ++n) {
      const std::size_t at = rest.find(h.sep.fs);
      h.fields[n] = rest.substr(0, at);
      if (at == std::string_view::npos) break;
      rest.remove_prefix(at + 1);
    }
    return h;
  }
  return h;
}

}  // namespace nimbrel
