// Walking a segment down to its fields and repetitions. A pass runs one of three
// walks over a segment's fields (the fields its rules list; every field, for the
// dates in those no rule claims; free text over the fields no rule lists), each
// cutting the fields once, left to right. A field goes to its kind's transformer,
// a repetition at a time through the message's memo.
#include <cassert>

#include "hl7/fields.h"
#include "scrub/keyed/calendar.h"
#include "scrub/keyed/hash.h"
#include "scrub/report/tally.h"
#include "scrub/text/patterns.h"
#include "scrub/walk/message.h"

namespace nimbrel {

// One segment rewritten in one pass: the walks, and the new text they build.
// Bytes that no field rewrite touches are copied in runs as the walk passes
// them; when nothing changed, `finish` takes the new text back.
class segmentWalk {
 public:
  segmentWalk(msg& m, std::string_view seg, segmentTally* counts, std::string& out)
      : m_(m), seg_(seg), counts_(counts), out_(out), start_(out.size()) {
    const std::size_t lead = leadingRun(seg);
    body_ = segmentBody(seg, lead);
    out.append(seg.substr(0, lead));
  }

  std::string_view body() const { return body_; }

  // The field of `r` typed by another (OBX-5 by OBX-2) takes the kind that its
  // type, observation and units give it in this segment.
  void readType(const segmentRules& r);

  // Each walk takes the body's fields from `c`, a cursor at the segment id.

  // The fields that `r` lists for pass `p`, each by its rule.
  void listed(fieldCursor c, const segmentRules& r, pass p);
  // Every field: a listed one by its rule (but free text), the others for
  // their whole-date pieces.
  void dates(fieldCursor c, const segmentRules* r);
  // Free text over every field no rule lists (and over free-text fields); with
  // `unknown`, of a segment the standard does not define, whose bare
  // identifiers go too.
  void allFields(fieldCursor c, const segmentRules* r, bool unknown);

  // Appends the rest and returns true when a field changed; otherwise leaves
  // `out` as it was and returns false.
  bool finish();

 private:
  // Rewrites `f` (of the body) as a field of kind `k` counted in `ft`; with
  // `datesToo`, a composite's later components have their dates changed too.
  void byRule(fieldSpan f, kind k, fieldTally* ft, bool datesToo);
  // Free text over `f`; recorded values replaced count into `ft`, or into the
  // segment's count of replacements in unlisted fields when `ft` is null, and
  // patterns replaced into the segment's count of each category.
  void freeText(fieldSpan f, fieldTally* ft);
  // The whole-date pieces of a field no rule claims.
  void dateParts(fieldSpan f);

  std::string_view text(fieldSpan f) const { return body_.substr(f.begin, f.end - f.begin); }
  // The kind of the field of rule `fr` in this segment.
  kind kindAt(const fieldRule& fr) const { return fr.field == typedField_ ? typedKind_ : fr.k; }
  fieldTally* tallyOf(const fieldRule& fr) const {
    return counts_ == nullptr ? nullptr : &counts_->field(static_cast<std::size_t>(fr.field));
  }
  // Copies the body up to `f`, whose new text is then appended.
  void copyUpTo(fieldSpan f) {
    out_.append(body_.substr(copied_, f.begin - copied_));
    newText_ = out_.size();
  }
  // The new text of `f` has been appended.
  void replaced(fieldSpan f) {
    changed_ = changed_ || std::string_view(out_).substr(newText_) != text(f);
    copied_ = f.end;
  }

  msg& m_;
  std::string_view seg_, body_;
  segmentTally* counts_;
  std::string& out_;
  const std::size_t start_;  // where this segment's new text begins in `out_`
  std::size_t copied_ = 0;   // body_[0, copied_) is in `out_`
  std::size_t newText_ = 0;  // where the current field's new text begins
  bool changed_ = false;
  int typedField_ = 0;  // the field typed by another; 0: none
  kind typedKind_ = kind::freeText;
  bool bareIds_ = false;  // the fields read as free text are an unknown segment's
};

void segmentWalk::readType(const segmentRules& r) {
  const typedValue& t = *r.typed;
  fieldCursor c(body_, m_.sep.fs);
  // The first component of field `n` (0: none), fields asked for in ascending order.
  const auto first = [&](int n) {
    if (n == 0 || !c.seek(static_cast<std::size_t>(n))) return std::string_view();
    const std::string_view f = text(c.span());
    return f.substr(0, findByte(f, m_.sep.comp, 0));
  };
  const std::string_view type = first(t.typeField);
  const std::string_view code = typeReadsCode(type) ? first(t.code) : std::string_view();
  const std::string_view units = codeReadsUnits(code) ? first(t.units) : std::string_view();
  typedField_ = t.field;
  typedKind_ = kindOfTypedValue(type, code, units);
}

void segmentWalk::listed(fieldCursor c, const segmentRules& r, pass p) {
  for (const fieldRule& fr : r.fields) {
    const kind k = kindAt(fr);
    if ((k == kind::freeText) != (p == pass::second)) continue;
    if (!c.seek(static_cast<std::size_t>(fr.field))) return;  // no such field, and none is created
    if (p == pass::second) {
      freeText(c.span(), tallyOf(fr));
    } else {
      byRule(c.span(), k, tallyOf(fr), false);
    }
    if (c.last()) return;
  }
}

void segmentWalk::dates(fieldCursor c, const segmentRules* r) {
  const fieldRule* next = r == nullptr ? nullptr : r->fields.data();
  const fieldRule* const end = r == nullptr ? nullptr : next + r->fields.size();
  while (c.next()) {
    while (next != end && static_cast<std::size_t>(next->field) < c.number()) ++next;
    if (next == end || static_cast<std::size_t>(next->field) != c.number()) {
      dateParts(c.span());
    } else if (kindAt(*next) != kind::freeText) {
      byRule(c.span(), kindAt(*next), tallyOf(*next), true);
    }
  }
}

void segmentWalk::allFields(fieldCursor c, const segmentRules* r, bool unknown) {
  bareIds_ = unknown;
  // Free text goes over each run of fields that no rule claims in one scan; a
  // listed free-text field is scanned on its own, for its counts, and so with or
  // without a report, since a name found in a text is replaced where it recurs
  // in that text.
  const fieldRule* next = r == nullptr ? nullptr : r->fields.data();
  const fieldRule* const end = r == nullptr ? nullptr : next + r->fields.size();
  constexpr std::size_t none = std::string_view::npos;
  std::size_t run = none;  // where the current run of unclaimed fields begins
  while (c.next()) {
    while (next != end && static_cast<std::size_t>(next->field) < c.number()) ++next;
    if (next == end) {  // no rule further on: the rest is one run
      if (run == none) run = c.span().begin;
      break;
    }
    const bool listed = static_cast<std::size_t>(next->field) == c.number();
    const bool isText = listed && kindAt(*next) == kind::freeText;
    if (!listed) {
      if (run == none) run = c.span().begin;
      continue;
    }
    if (run != none) freeText({run, c.span().begin - 1}, nullptr);
    run = none;
    if (isText) freeText(c.span(), tallyOf(*next));
  }
  if (run != none) freeText({run, body_.size()}, nullptr);
}

void segmentWalk::byRule(fieldSpan f, kind k, fieldTally* ft, bool datesToo) {
  const std::string_view t = text(f);
  // Fields that come out as they are stay where they are, copied with the bytes
  // around them: empty and null ones, and (with nothing to count, and no dates
  // to find in later components) those of a kind the settings let pass.
  if (t.empty() || isHl7Null(t)) return;
  if (ft == nullptr && !datesToo && m_.passes(infoOf(k).option)) return;
  copyUpTo(f);
  if (datesToo && infoOf(k).composite && m_.holdsDatePart(t, true)) {
    // The validity dates in a composite value's later components.
    m_.parts_.clear();
    m_.field(k, t, m_.parts_, ft);
    m_.rewriteDateParts(m_.parts_, out_, true);
  } else {
    m_.field(k, t, out_, ft);
  }
  replaced(f);
}

void segmentWalk::freeText(fieldSpan f, fieldTally* ft) {
  std::string_view t = text(f);
  if (isHl7Null(t)) return;
  if (ft != nullptr && !t.empty()) ++ft->scanned;
  const textCounts counts{ft != nullptr ? &ft->replaced : counts_ != nullptr ? &counts_->allFieldsReplaced : nullptr,
                          counts_ != nullptr ? counts_->patternHits.data() : nullptr};
  // A Z segment's meaning is unknown: what has an identifier's shape goes before
  // the text is read, so that the rest is read as it stands.
  bool bare = false;
  if (bareIds_) {
    m_.bare_.clear();
    bare = m_.replaceBareIdentifiers(t, m_.bare_, counts.patterns);
    if (bare) t = m_.bare_;
  }
  const bool patterns = m_.settings->rules->textPatterns && mayHoldPattern(t);
  const std::size_t key = patterns ? 0 : m_.firstPossibleKey(t);
  if (key == std::string_view::npos && !bare) return;  // stays where it is, copied later
  copyUpTo(f);
  if (key == std::string_view::npos) {
    out_.append(t);
  } else if (patterns) {
    m_.textWithPatterns(t, out_, counts);  // the patterns first, then the recorded values
  } else {
    m_.recordedValues(t, key, out_, counts);
  }
  replaced(f);
}

void segmentWalk::dateParts(fieldSpan f) {
  const std::string_view t = text(f);
  if (t.size() < 8 || !m_.holdsDatePart(t)) return;  // no date in it: stays where it is
  copyUpTo(f);
  m_.rewriteDateParts(t, out_);
  replaced(f);
}

bool segmentWalk::finish() {
  if (!changed_) {
    out_.resize(start_);
    return false;
  }
  out_.append(body_.substr(copied_));
  out_.append(seg_.substr(static_cast<std::size_t>(body_.data() - seg_.data()) + body_.size()));
  lowerForgedStarts(std::span<char>(out_).subspan(start_), m_.sep.fs);
  return true;
}

bool msg::rewriteSegment(std::string_view seg, const segmentRules* rules, pass p, segmentTally* counts,
                         std::string& out) {
  assert(settings != nullptr);  // set up for a run
  segmentWalk walk(*this, seg, counts, out);
  const fieldCursor fields(walk.body(), sep.fs);
  if (!fields.hasFields()) return walk.finish();
  // Rules name three-byte ids: a longer or shorter first field is listed nowhere.
  const std::string_view id = fields.id();
  const segmentRules* const r = id.size() == 3 ? rules : nullptr;
  const bool isMsh = id == "MSH";
  if (r != nullptr && r->typed != nullptr) walk.readType(*r);
  if (p == pass::second && !isMsh && (settings->allFields || settings->rules->readsAsText(id, r))) {
    walk.allFields(fields, r, settings->rules->readsAsText(id, r));
  } else if (p == pass::first && settings->rules->dateComponents && !isMsh && holdsEightDigits(walk.body())) {
    // Only where eight digits stand in a row, as in every date of day precision.
    walk.dates(fields, r);
  } else if (r != nullptr) {
    walk.listed(fields, *r, p);
  }
  return walk.finish();
}

void msg::field(kind k, std::string_view f, std::string& out, fieldTally* counts) {
  const kindInfo& info = infoOf(k);
  if (f.empty() || isHl7Null(f)) {
    out.append(f);
    return;
  }
  if (passes(info.option)) {
    out.append(f);
    if (counts != nullptr) counts->keep(f, sep.rep);
    return;
  }
  if (info.wholeField) {
    const std::size_t from = out.size();
    (this->*transformerOf(k))(f, out);
    if (counts != nullptr) counts->treated(f, std::string_view(out).substr(from));  // its one repetition
    return;
  }
  // Repetitions one by one; empty and null ones stay as they are.
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = std::min(findByte(f, sep.rep, start), f.size());
    const std::string_view r = f.substr(start, at - start);
    if (r.empty() || isHl7Null(r)) {
      out.append(r);
    } else {
      const std::size_t from = out.size();
      one(k, r, out);
      if (counts != nullptr) counts->treated(r, std::string_view(out).substr(from));
    }
    if (at == f.size()) return;
    out.push_back(sep.rep);
    start = at + 1;
  }
}

bool msg::passes(kindOption o) const { return settings->passes(o); }

bool scrubber::passes(kindOption o) const {
  switch (o) {
    case kindOption::keepAcc: return keepAcc;
    case kindOption::noProviders: return !providers;
    case kindOption::keepAttachments: return rules->keepAttachments;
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
