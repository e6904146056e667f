// Walking a segment down to its repetitions and dispatching on the field's kind.
#include <algorithm>

#include "hl7/scrubber.h"
#include "hl7/stream.h"
#include "scrub/split.h"

namespace nimbrel {

bool msg::rewriteSegment(std::string_view seg, bool secondPass, std::string& out) {
  const auto [lead, rest] = splitPrefix(seg);
  std::size_t bodyEnd = rest.size();
  while (bodyEnd > 0 && static_cast<unsigned char>(rest[bodyEnd - 1]) < 0x20) --bodyEnd;
  const std::string_view body = rest.substr(0, bodyEnd);

  const std::size_t idEnd = findByte(body, fs, 0);
  if (idEnd == std::string_view::npos) return false;
  const segmentRules* r = rulesFor(body.substr(0, idEnd));
  // With allFields the second pass also reaches every field no rule lists.
  const bool everyField = secondPass && d->allFields;
  if (r == nullptr && !everyField) return false;

  // Fields are walked once, left to right; what no rule rewrites is copied through.
  out.clear();
  out.reserve(seg.size() + 32);
  out.append(lead);
  std::size_t copied = 0;  // body[0, copied) is in `out`
  bool changed = false;
  // Rewrites the field that follows the separator at `pos`; returns where it ends.
  const auto rewriteField = [&](std::size_t pos, kind k) {
    const std::size_t end = std::min(findByte(body, fs, pos + 1), body.size());
    const std::string_view f = body.substr(pos + 1, end - pos - 1);
    out.append(body.substr(copied, pos + 1 - copied));
    const std::size_t before = out.size();
    appendField(k, f, out);
    changed = changed || std::string_view(out).substr(before) != f;
    copied = end;
    return end;
  };

  if (everyField) {
    const fieldRule* next = r == nullptr ? nullptr : r->fields.data();
    const fieldRule* const last = r == nullptr ? nullptr : next + r->fields.size();
    for (std::size_t pos = idEnd, number = 1; pos < body.size(); ++number) {
      while (next != last && static_cast<std::size_t>(next->field) < number) ++next;
      const bool listed = next != last && static_cast<std::size_t>(next->field) == number;
      // A listed field keeps its own treatment: only free text is rewritten here.
      if (listed && next->k != kindText) {
        pos = std::min(findByte(body, fs, pos + 1), body.size());
        continue;
      }
      pos = rewriteField(pos, kindText);
    }
  } else {
    std::size_t pos = idEnd;  // the separator in front of field `number`
    int number = 1;
    for (const fieldRule& fr : r->fields) {
      if ((fr.k == kindText) != secondPass) continue;
      for (; number < fr.field; ++number) {
        pos = findByte(body, fs, pos + 1);
        if (pos == std::string_view::npos) goto done;  // no such field, and none is created
      }
      pos = rewriteField(pos, fr.k);
      if (pos == body.size()) break;
      ++number;
    }
  }
done:
  if (!changed) return false;
  out.append(body.substr(copied));
  out.append(rest.substr(bodyEnd));
  lowerForgedStarts(out, fs);
  return true;
}

std::string msg::segment(std::string_view seg, bool secondPass) {
  std::string out;
  if (rewriteSegment(seg, secondPass, out)) return out;
  return std::string(seg);
}

void msg::appendField(kind k, std::string_view f, std::string& out) {
  const auto keep = [&] { out.append(f); };
  if (f.empty() || isHl7Null(f)) return keep();
  switch (k) {
    case kindAcc:
      if (d->keepAcc) return keep();
      break;
    case kindXCN:
    case kindNDL:
      if (!d->providers) return keep();
      break;
    case kindText:
      out.append(text(f));
      return;
    case kindDrop:
      return;
    default:
      break;
  }
  // Repetitions one by one; empty and null ones stay as they are.
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = std::min(findByte(f, rep, start), f.size());
    const std::string_view r = f.substr(start, at - start);
    if (r.empty() || isHl7Null(r)) {
      out.append(r);
    } else {
      out.append(one(k, r));
    }
    if (at == f.size()) return;
    out.push_back(rep);
    start = at + 1;
  }
}

std::string msg::field(kind k, std::string_view f) {
  std::string out;
  appendField(k, f, out);
  return out;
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
