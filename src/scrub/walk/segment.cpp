// Walking a segment down to its repetitions and dispatching on the field's kind.
#include <algorithm>
#include <cassert>

#include "scrub/keyed/calendar.h"
#include "scrub/keyed/hash.h"
#include "scrub/walk/message.h"
#include "scrub/text/patterns.h"
#include "scrub/report/tally.h"

namespace nimbrel {
bool msg::rewriteSegment(std::string_view seg, bool secondPass, std::string& out) {
  assert(d != nullptr);  // set up for a run
  const std::size_t lead = leadingRun(seg);
  std::size_t bodyEnd = seg.size();
  while (bodyEnd > lead && static_cast<unsigned char>(seg[bodyEnd - 1]) < 0x20) --bodyEnd;
  const std::string_view body = seg.substr(lead, bodyEnd - lead);

  const std::size_t idEnd = findByte(body, fs, 0);
  if (idEnd == std::string_view::npos) return false;
  const ruleSet& rs = *d->rules;
  const bool isMsh = body.substr(0, idEnd) == "MSH";
  const segmentRules* r = isMsh ? rs.msh() : rs.find(body.substr(0, idEnd));
  // With allFields the second pass also reaches every field no rule lists.
  const bool everyField = secondPass && d->allFields && !isMsh;
  // With date components the first pass does, to find the dates in them: only
  // where eight digits stand in a row, as in every date of day precision.
  const bool dateFields = !secondPass && rs.dateComponents && !isMsh && holdsEightDigits(body);
  if (r == nullptr && !everyField && !dateFields) return false;
  segmentTally* const st = counts == nullptr ? nullptr
                           : !secondPass && segNow != nullptr ? segNow
                                                              : &counts->seg(packedSegmentId(body, fs));

  // Fields are walked once, left to right; what no rule rewrites is copied through.
  const std::size_t start = out.size();
  out.append(seg.substr(0, lead));
  std::size_t copied = 0;  // body[0, copied) is in `out`
  bool changed = false;
  // Rewrites body[from, end) as one field of kind `k`; with a report, its counts
  // go to `ft` (a listed field) or, for free text over unlisted fields, to the
  // segment's. `parts`: a field no rule claims, whose whole-date pieces change.
  const auto rewriteRange = [&](std::size_t from, std::size_t end, kind k, fieldTally* ft, bool parts = false) {
    const std::string_view f = body.substr(from, end - from);
    std::size_t key = 0;  // free text: the first place a key may begin
    bool shaped = false;  // free text: its shapes may change
    if (parts) {
      if (f.size() < 8 || !holdsDatePart(f)) return;  // no date in it: stays where it is
    } else if (k == kind::freeText) {
      if (ft != nullptr && !f.empty() && !isHl7Null(f)) ++ft->scanned;
      if (isHl7Null(f)) return;
      shaped = rs.textPatterns && mayHoldShape(f);
      if (!shaped) {
        key = firstPossibleKey(f);
        if (key == std::string_view::npos) return;  // stays where it is, copied later
      }
    }
    out.append(body.substr(copied, from - copied));
    const std::size_t before = out.size();
    if (parts) {
      rewriteDateParts(f, out);
    } else if (k == kind::freeText) {
      textHits = ft != nullptr ? &ft->replaced : st != nullptr ? &st->allFieldsReplaced : nullptr;
      if (shaped) {
        textWithShapes(f, out);  // the shapes first, then the recorded values
      } else {
        text(f, key, out);
      }
      textHits = nullptr;
    } else if (dateFields && infoOf(k).composite && holdsDatePart(f, true)) {
      // The validity dates in a composite value's later components.
      cur = ft;
      parts_.clear();
      field(k, f, parts_);
      cur = nullptr;
      rewriteDateParts(parts_, out, true);
    } else {
      cur = ft;
      field(k, f, out);
      cur = nullptr;
    }
    changed = changed || std::string_view(out).substr(before) != f;
    copied = end;
  };
  // The counts of listed field `fr` (its kind set when the segment was first
  // counted), when there is a report.
  const auto tallyOf = [&](const fieldRule& fr) -> fieldTally* {
    return st == nullptr ? nullptr : &st->field(static_cast<std::size_t>(fr.field));
  };
  // Rewrites the field that follows the separator at `pos`; returns where it ends.
  const auto rewriteField = [&](std::size_t pos, const fieldRule& fr) {
    const std::size_t end = std::min(findByte(body, fs, pos + 1), body.size());
    rewriteRange(pos + 1, end, fr.k, tallyOf(fr));
    return end;
  };

  if (everyField) {
    // Free text goes over each run of fields that no other rule claims in one
    // scan: no key holds the field separator, which is no word character, so a
    // run gives what its fields would one by one, an empty or null field included.
    // With a report a listed free-text field is scanned on its own, for its counts.
    const fieldRule* next = r == nullptr ? nullptr : r->fields.data();
    const fieldRule* const last = r == nullptr ? nullptr : next + r->fields.size();
    std::size_t run = std::string_view::npos;  // the start of the current run
    std::size_t pos = idEnd;
    for (std::size_t number = 1; pos < body.size(); ++number) {
      while (next != last && static_cast<std::size_t>(next->field) < number) ++next;
      if (next == last) {  // no rule further on: the rest is one run
        if (run == std::string_view::npos) run = pos + 1;
        break;
      }
      const bool listed = static_cast<std::size_t>(next->field) == number;
      const bool own = listed && (next->k != kind::freeText || st != nullptr);
      if (own && run != std::string_view::npos) {
        rewriteRange(run, pos, kind::freeText, nullptr);
        run = std::string_view::npos;
      }
      if (own && next->k == kind::freeText) {
        pos = rewriteField(pos, *next);
        continue;
      }
      if (!own && run == std::string_view::npos) run = pos + 1;
      pos = std::min(findByte(body, fs, pos + 1), body.size());
    }
    if (run != std::string_view::npos) rewriteRange(run, body.size(), kind::freeText, nullptr);
  } else if (dateFields) {
    // Every field: a listed one by its rule, the others for their dates.
    const fieldRule* next = r == nullptr ? nullptr : r->fields.data();
    const fieldRule* const last = r == nullptr ? nullptr : next + r->fields.size();
    std::size_t pos = idEnd;  // the separator in front of field `number`
    for (int number = 1; pos < body.size(); ++number) {
      while (next != last && next->field < number) ++next;
      const std::size_t end = std::min(findByte(body, fs, pos + 1), body.size());
      if (next == last || next->field != number) {
        rewriteRange(pos + 1, end, kind::date, nullptr, true);
      } else if (next->k != kind::freeText) {
        rewriteRange(pos + 1, end, next->k, tallyOf(*next));
      }
      pos = end;
    }
  } else {
    std::size_t pos = idEnd;  // the separator in front of field `number`
    int number = 1;
    for (const fieldRule& fr : r->fields) {
      if ((fr.k == kind::freeText) != secondPass) continue;
      for (; number < fr.field; ++number) {
        pos = findByte(body, fs, pos + 1);
        if (pos == std::string_view::npos) goto done;  // no such field, and none is created
      }
      pos = rewriteField(pos, fr);
      if (pos == body.size()) break;
      ++number;
    }
  }
done:
  if (!changed) {
    out.resize(start);
    return false;
  }
  out.append(body.substr(copied));
  out.append(seg.substr(bodyEnd));
  lowerForgedStarts(std::span<char>(out).subspan(start), fs);
  return true;
}

void msg::field(kind k, std::string_view f, std::string& out) {
  const kindInfo& info = infoOf(k);
  if (f.empty() || isHl7Null(f)) {
    out.append(f);
    return;
  }
  if (passes(info.option)) return keep(f, out);
  if (info.wholeField) {
    if (cur == nullptr) return (this->*transformerOf(k))(f, out);
    const std::size_t from = out.size();
    (this->*transformerOf(k))(f, out);
    ++cur->reps;  // the field is its one repetition
    if (std::string_view(out).substr(from) != f) ++cur->changed;
    return;
  }
  // Repetitions one by one; empty and null ones stay as they are.
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = std::min(findByte(f, rep, start), f.size());
    const std::string_view r = f.substr(start, at - start);
    if (r.empty() || isHl7Null(r)) {
      out.append(r);
    } else if (cur == nullptr) {
      one(k, r, out);
    } else {
      const std::size_t from = out.size();
      one(k, r, out);
      ++cur->reps;
      if (std::string_view(out).substr(from) != r) ++cur->changed;
    }
    if (at == f.size()) return;
    out.push_back(rep);
    start = at + 1;
  }
}

void msg::keep(std::string_view f, std::string& out) {
  out.append(f);
  if (cur == nullptr) return;
  cur->kept = true;
  for (std::size_t start = 0;;) {
    const std::size_t at = std::min(findByte(f, rep, start), f.size());
    const std::string_view r = f.substr(start, at - start);
    if (!r.empty() && !isHl7Null(r)) ++cur->reps;
    if (at == f.size()) return;
    start = at + 1;
  }
}

bool msg::passes(kindOption o) const { return d->passes(o); }

bool scrubber::passes(kindOption o) const {
  switch (o) {
    case kindOption::keepAcc: return keepAcc;
    case kindOption::noProviders: return !providers;
    case kindOption::none: break;
  }
  return false;
}

void msg::one(kind k, std::string_view r, std::string& out) {
  const kindInfo& info = infoOf(k);
  if (info.wholeField) return void(out.append(r));  // never cut into repetitions
  // A message repeats its values (a patient's identifier in PID and MRG, a name in
  // NK1 and GT1): the rewritten form of a repetition is kept for the message. A
  // pure cache, since everything a transformer reads is fixed for the message and
  // what it records is recorded already.
  const std::uint32_t tag = static_cast<std::uint32_t>(indexOf(k));
  const std::uint64_t h = hashBytes(r, tag);
  if (const auto hit = memo.findOrAdd(r, h, tag)) {
    out.append(*hit);
    return;
  }
  const std::size_t at = out.size();
  (this->*transformerOf(k))(r, out);
  memo.setLastValue(std::string_view(out).substr(at));
}

}  // namespace nimbrel
