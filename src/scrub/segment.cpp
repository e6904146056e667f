// Walking a segment down to its repetitions and dispatching on the field's kind.
#include "hl7/scrubber.h"
#include "scrub/split.h"

#include <deque>

namespace nimbrel {

std::string msg::segment(std::string_view seg, bool secondPass) {
  const auto [lead, rest] = splitPrefix(seg);
  std::size_t bodyEnd = rest.size();
  while (bodyEnd > 0 && static_cast<unsigned char>(rest[bodyEnd - 1]) < 0x20) --bodyEnd;
  const std::string_view body = rest.substr(0, bodyEnd);
  const std::string_view trail = rest.substr(bodyEnd);

  const std::string_view id = body.substr(0, body.find(fs));
  const segmentRules* r = rulesFor(id);
  if (r == nullptr) return std::string(seg);

  std::vector<std::string_view> fields = split(body, fs);
  std::deque<std::string> owned;
  bool changed = false;
  for (const fieldRule& fr : r->fields) {
    if (static_cast<std::size_t>(fr.field) >= fields.size()) break;  // ascending: the rest are out too
    if ((fr.k == kindText) != secondPass) continue;
    std::string f = field(fr.k, fields[fr.field]);
    if (f != fields[fr.field]) {
      fields[fr.field] = owned.emplace_back(std::move(f));
      changed = true;
    }
  }
  if (!changed) return std::string(seg);

  std::string out;
  out.reserve(seg.size() + 16);
  out.append(lead);
  out.append(join(fields, fs));
  out.append(trail);
  return out;
}

std::string msg::field(kind k, std::string_view f) {
  if (f.empty() || isHl7Null(f)) return std::string(f);
  switch (k) {
    case kindAcc:
      if (d->keepAcc) return std::string(f);
      break;
    case kindXCN:
    case kindNDL:
      if (!d->providers) return std::string(f);
      break;
    case kindText:
      return text(f);
    case kindDrop:
      return {};
    default:
      break;
  }
  std::vector<std::string_view> reps = split(f, rep);
  std::deque<std::string> owned;
  for (std::string_view& r : reps) {
    if (r.empty() || isHl7Null(r)) continue;
    r = owned.emplace_back(one(k, r));
  }
  return join(reps, rep);
}

std::string msg::one(kind k, std::string_view r) {
  switch (k) {
    case kindXPN: return xpn(r);
    case kindID: return id("id", r);
    case kindAcc: return id("acc", r);
    case kindAddr: return addr(r);
    case kindPhone: return phone(r);
    case kindSSN: return ssn(r);
    case kindDate: return date(r);
    case kindXCN: return xcn(r);
    case kindNDL: return ndl(r);
    case kindMisc: return scramble("misc", r);
    default: return std::string(r);
  }
}

}  // namespace nimbrel
