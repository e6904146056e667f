// The report: a tally under a lock, and its JSON document.
#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "nimbrel/nimbrel.hpp"
#include "scrub/api/api_state.h"
#include "scrub/report/tally.h"

namespace nimbrel {

namespace {

using json = nlohmann::ordered_json;

// Segments in order of their id, the unnamed ones last.
std::vector<const segmentTally*> sorted(const tally& t) {
  std::vector<const segmentTally*> out;
  for (const segmentTally& s : t.segs) out.push_back(&s);
  std::sort(out.begin(), out.end(), [](const segmentTally* a, const segmentTally* b) {
    return (a->id == 0 ? UINT32_MAX : a->id) < (b->id == 0 ? UINT32_MAX : b->id);
  });
  return out;
}

std::vector<report::field> fieldRows(const tally& t) {
  std::vector<report::field> rows;
  for (const segmentTally* s : sorted(t)) {
    if (s->id == 0) continue;
    for (std::size_t n = 1; n < s->fields.size(); ++n) {
      const fieldTally& f = s->fields[n];
      if (f.seen == 0 && f.reps == 0 && f.scanned == 0) continue;
      rows.push_back({fieldName(s->id, n), std::string(kindReportName(f.k)), f.kept, f.seen, f.reps, f.changed,
                      f.scanned, f.replaced});
    }
  }
  return rows;
}

json rulesOf(const scrubber& s) {
  json fields = json::object();
  json off = json::array();
  for (const segmentRules& seg : s.rules->segments()) {
    for (const fieldRule& fr : seg.fields) {
      const std::string name = std::string(seg.id).append("-").append(std::to_string(fr.field));
      fields[name] = kindName(fr.k);
      if (s.passes(infoOf(fr.k).option)) off.push_back(name);
    }
  }
  if (const segmentRules* msh = s.rules->msh()) {
    for (const fieldRule& fr : msh->fields) fields["MSH-" + std::to_string(fr.field + 1)] = kindName(fr.k);
  }
  json patterns = json::array();
  if (s.rules->textPatterns)
    for (const patternInfo& p : patternTable) patterns.push_back(p.reportName);
  return {{"sources", s.rules->sources},
          {"salt", s.salt.empty() ? "missing" : "set"},
          {"providers", s.providers},
          {"keep_acc", s.keepAcc},
          {"all_fields", s.allFields},
          {"attachments", s.rules->keepAttachments ? "keep" : "remove"},
          {"fields", std::move(fields)},
          {"off", std::move(off)},
          {"pattern_categories", std::move(patterns)}};
}

json document(const tally& t, const scrubber& s) {
  json segments = json::object();
  json unlistedSegments = json::object();
  json unlistedFields = json::object();
  json allFields = json::object();
  std::uint64_t unnamed = 0, segmentCount = 0;
  for (const segmentTally* seg : sorted(t)) {
    segmentCount += seg->count;
    if (seg->id == 0) {
      unnamed += seg->count;
      continue;
    }
    const std::string id = segmentIdText(seg->id);
    segments[id] = seg->count;
    if (!seg->listed) unlistedSegments[id] = seg->count;
    if (seg->allFieldsReplaced > 0) allFields[id] = seg->allFieldsReplaced;
  }
  json fields = json::object();
  std::uint64_t scanned = 0, replaced = 0;
  for (const report::field& f : fieldRows(t)) {
    if (f.kind.empty()) {
      unlistedFields[f.name] = f.seen;
      continue;
    }
    json row = {{"kind", f.kind}, {"seen", f.seen}};
    if (f.kind == kindName(kind::freeText)) {
      // A value typed by another field (OBX-5 by OBX-2) may have been treated as its type instead.
      if (f.repetitions > 0) {
        row["repetitions"] = f.repetitions;
        row["changed"] = f.changed;
      }
      row["scanned"] = f.scanned;
      row["replaced"] = f.replaced;
      scanned += f.scanned;
      replaced += f.replaced;
    } else {
      row["repetitions"] = f.repetitions;
      row["changed"] = f.changed;
      if (f.kept) row["kept"] = true;
    }
    fields[f.name] = std::move(row);
  }
  // Every category the rules look for, with how often it was replaced.
  std::array<std::uint64_t, patternCount> patternHits{};
  for (const segmentTally& seg : t.segs)
    for (std::size_t p = 0; p < patternCount; ++p) patternHits[p] += seg.patternHits[p];
  json patterns = json::object();
  if (s.rules->textPatterns)
    for (const patternInfo& p : patternTable) patterns[p.reportName] = patternHits[static_cast<std::size_t>(p.p)];

  return {{"rules", rulesOf(s)},
          {"messages", t.messages},
          {"segments", segmentCount},
          {"bytes", {{"in", t.bytesIn}, {"out", t.bytesOut}}},
          {"segment_counts", std::move(segments)},
          {"fields", std::move(fields)},
          {"free_text", {{"fields_scanned", scanned}, {"values_replaced", replaced}, {"patterns", std::move(patterns)}}},
          {"identifiers",
           {{"mode", s.rules->permuteIds ? "permute" : "scramble"},
            {"permuted", t.idsPermuted},
            {"small_domain", t.smallShapes}}},
          {"unlisted",
           {{"segments", std::move(unlistedSegments)},
            {"fields", std::move(unlistedFields)},
            {"unnamed_segments", unnamed},
            {"all_fields_replaced", std::move(allFields)}}}};
}

}  // namespace

report::report() : impl_(std::make_unique<impl>()) {}
report::~report() = default;

report::report(const report& other) : impl_(std::make_unique<impl>()) { impl_->t = other.impl_->combined(); }

report& report::operator=(const report& other) {
  if (this == &other) return *this;
  tally copy = other.impl_->combined();
  const std::lock_guard lock(impl_->m);
  impl_->t = std::move(copy);
  impl_->slots.clear();
  return *this;
}

// One lock at a time: two reports merging into each other cannot deadlock.
void report::merge(const report& other) { reportAccess::add(*this, other.impl_->combined()); }

report::totals report::sum() const {
  const tally t = impl_->combined();
  totals s;
  s.messages = t.messages;
  s.bytesIn = t.bytesIn;
  s.bytesOut = t.bytesOut;
  for (const segmentTally& seg : t.segs) {
    s.segments += seg.count;
    s.allFieldsReplaced += seg.allFieldsReplaced;
    for (const fieldTally& f : seg.fields) {
      s.textScanned += f.scanned;
      s.textReplaced += f.replaced;
    }
  }
  return s;
}

std::vector<report::field> report::fields() const { return fieldRows(impl_->combined()); }

std::vector<report::segment> report::segments() const {
  const tally t = impl_->combined();
  std::vector<segment> out;
  for (const segmentTally* s : sorted(t)) {
    const std::string id = s->id == 0 ? std::string() : segmentIdText(s->id);
    out.push_back({id, s->listed, s->count, s->allFieldsReplaced});
  }
  return out;
}

std::string report::json(const deidentifier& d) const {
  // A rules file's path is the user's bytes: one that is not UTF-8 shows U+FFFD, not an exception.
  return document(impl_->combined(), reportAccess::settingsOf(d))
             .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
         "\n";
}

}  // namespace nimbrel
