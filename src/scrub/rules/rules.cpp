#include "scrub/rules/rules.h"

#include <cassert>
#include <algorithm>
#include <bit>
#include <map>
#include <utility>

namespace nimbrel {
namespace {

const ruleRow kBuiltInRows[] = {
    {"PID", 2, kind::id},    {"PID", 3, kind::id},     {"PID", 4, kind::id},     {"PID", 5, kind::name},
    {"PID", 6, kind::name},   {"PID", 7, kind::date},   {"PID", 9, kind::name},    {"PID", 11, kind::address},
    {"PID", 13, kind::telecom}, {"PID", 14, kind::telecom}, {"PID", 18, kind::id},   {"PID", 19, kind::ssn},
    {"PID", 20, kind::otherId}, {"PID", 21, kind::id},    {"PID", 23, kind::drop},  {"PID", 29, kind::date},
    {"PD1", 4, kind::provider},
    {"NK1", 2, kind::name},   {"NK1", 4, kind::address},   {"NK1", 5, kind::telecom},  {"NK1", 6, kind::telecom},
    {"NK1", 16, kind::date}, {"NK1", 30, kind::name},   {"NK1", 31, kind::telecom}, {"NK1", 32, kind::address},
    {"NK1", 33, kind::id},   {"NK1", 37, kind::ssn},
    {"PV1", 7, kind::provider},   {"PV1", 8, kind::provider},    {"PV1", 9, kind::provider},    {"PV1", 17, kind::provider},
    {"PV1", 19, kind::id},   {"PV1", 50, kind::id},    {"PV1", 52, kind::provider},
    {"GT1", 2, kind::id},    {"GT1", 3, kind::name},    {"GT1", 4, kind::name},    {"GT1", 5, kind::address},
    {"GT1", 6, kind::telecom}, {"GT1", 7, kind::telecom},  {"GT1", 8, kind::date},   {"GT1", 12, kind::ssn},
    {"GT1", 16, kind::name},  {"GT1", 17, kind::address},  {"GT1", 18, kind::telecom}, {"GT1", 19, kind::id},
    {"IN1", 16, kind::name},  {"IN1", 18, kind::date},  {"IN1", 19, kind::address},  {"IN1", 36, kind::id},
    {"IN1", 49, kind::id},
    {"IN2", 1, kind::id},    {"IN2", 2, kind::ssn},    {"IN2", 6, kind::id},     {"IN2", 8, kind::id},
    {"MRG", 1, kind::id},    {"MRG", 2, kind::id},     {"MRG", 3, kind::id},     {"MRG", 4, kind::id},
    {"MRG", 5, kind::id},    {"MRG", 6, kind::id},     {"MRG", 7, kind::name},
    {"ORC", 2, kind::order},   {"ORC", 3, kind::order},    {"ORC", 4, kind::order},    {"ORC", 10, kind::provider},
    {"ORC", 11, kind::provider},  {"ORC", 12, kind::provider},
    {"OBR", 2, kind::order},   {"OBR", 3, kind::order},    {"OBR", 13, kind::freeText},  {"OBR", 16, kind::provider},
    {"OBR", 18, kind::order},  {"OBR", 19, kind::order},   {"OBR", 20, kind::order},   {"OBR", 28, kind::provider},
    {"OBR", 32, kind::providerNdl},  {"OBR", 33, kind::providerNdl},   {"OBR", 34, kind::providerNdl},   {"OBR", 35, kind::providerNdl},
    {"OBX", 5, kind::freeText},
    {"NTE", 3, kind::freeText},
    {"TXA", 5, kind::provider},   {"TXA", 9, kind::provider},    {"TXA", 12, kind::order},   {"TXA", 13, kind::order},
};

// Ids packed into integers: one compare per listed segment instead of a string compare.
constexpr std::uint32_t pack(std::string_view id) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(id[0])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(id[1])) << 8) |
         static_cast<unsigned char>(id[2]);
}

}  // namespace

std::optional<kind> segmentRules::kindOf(int field) const {
  for (const fieldRule& r : fields)
    if (r.field == field) return r.k;
  return std::nullopt;
}

ruleSet::ruleSet(std::span<const ruleRow> rows) { index(rows); }

namespace {

// Adds to `table` the kind of every field of a standard segment (MSH apart)
// that it lacks, by the field's data type; the fields typed by another get free
// text, which the walk reads as the type they hold.
void addDerived(std::map<std::pair<std::string, int>, kind>& table) {
  for (const fieldType& t : fieldTypes()) {
    if (t.segment == "MSH") continue;
    if (const std::optional<kind> k = derivedKind(t.segment, t.field, t.type))
      table.emplace(std::pair{std::string(t.segment), int{t.field}}, *k);
  }
  for (const typedValue& t : typedValues()) table.emplace(std::pair{std::string(t.seg), t.field}, kind::freeText);
}

}  // namespace

ruleSet::ruleSet(const siteRules& r) {
  std::map<std::pair<std::string, int>, kind> table;  // the built-in rows, the derived ones, then the file's changes
  for (const ruleRow& row : kBuiltInRows) table[{std::string(row.seg), row.field}] = row.k;
  standardTypes = r.standardTypes.value_or(false);
  if (standardTypes) addDerived(table);
  for (const fieldChange& c : r.fields) {
    if (c.kind == "keep") {
      table.erase({c.segment, c.field});
    } else if (const std::optional<kind> k = kindNamed(c.kind)) {
      table[{c.segment, c.field}] = *k;
    }
  }
  std::vector<ruleRow> rows;
  for (const auto& [at, k] : table) rows.push_back({at.first, at.second, k});
  index(rows);
  dates = r.dates.value_or(dateMode::shift);
  dateComponents = r.dateComponents.value_or(false);
  addresses = r.addresses.value_or(addressMode::fake);
  textPatterns = r.textPatterns.value_or(false);
  recordAll = r.recordAll.value_or(false);
  textNames = r.names.value_or(false);
  unknownSegments = r.unknownSegments.value_or(false);
  keepAttachments = r.keepAttachments.value_or(false);
  permuteIds = r.permuteIds.value_or(false);
  if (standardTypes) markTyped();
}

void ruleSet::markTyped() {
  for (segmentRules& s : segments_) {
    const typedValue* t = typedValueOf(s.id);
    if (t == nullptr || s.kindOf(t->field) != kind::freeText) continue;
    s.typed = t;
    s.hasText = s.hasOther = true;  // its value may need either pass
  }
}

void ruleSet::index(std::span<const ruleRow> rows) {
  std::map<std::string_view, std::map<int, kind>> bySegment;  // ordered: by id, then by field
  for (const ruleRow& r : rows) {
    assert(r.seg.size() == 3 && r.field >= 1 && indexOf(r.k) < kindCount);
    // A segment is walked from the separator after its id, which in MSH is MSH-1.
    if (r.seg == "MSH") {
      msh_.fields.push_back({r.field - 1, r.k});
      msh_.hasOther = true;
      continue;
    }
    bySegment[r.seg][r.field] = r.k;
  }
  std::sort(msh_.fields.begin(), msh_.fields.end(), [](const fieldRule& a, const fieldRule& b) { return a.field < b.field; });
  for (const auto& [seg, fields] : bySegment) {
    segmentRules s{std::string(seg), {}, false, false, nullptr};
    for (const auto& [f, k] : fields) {
      s.fields.push_back({f, k});
      s.hasText = s.hasText || k == kind::freeText;
      s.hasOther = s.hasOther || k != kind::freeText;
    }
    segments_.push_back(std::move(s));
  }
  // At most half full, so that a probe ends within a step or two.
  std::size_t size = 16;
  while (size < 2 * segments_.size()) size *= 2;
  slots_.assign(size, 0);
  slotBits_ = std::countr_zero(size);
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const std::uint64_t key = pack(segments_[i].id) | kUsed;
    std::size_t at = slotFor(key);
    while (slots_[at] != 0) at = (at + 1) & (size - 1);
    slots_[at] = key | static_cast<std::uint64_t>(i) << 32;
  }
}

std::size_t ruleSet::slotFor(std::uint64_t key) const {
  return static_cast<std::size_t>((static_cast<std::uint32_t>(key) * 0x9E3779B1U) >> (32 - slotBits_));
}

const ruleSet& ruleSet::builtIn() {
  static const ruleSet rules{kBuiltInRows};
  return rules;
}

const segmentRules* ruleSet::find(std::string_view id) const {
  if (id.size() != 3) return nullptr;
  const std::uint64_t key = pack(id) | kUsed;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = slotFor(key);; at = (at + 1) & mask) {
    const std::uint64_t s = slots_[at];
    if (s == 0) return nullptr;
    if (static_cast<std::uint32_t>(s) == key) return &segments_[s >> 32];
  }
}


namespace {

// What kind `k` does under the modes of `r`.
std::string_view treatment(const ruleSet& r, kind k) {
  const bool date = k == kind::date || k == kind::birthDate;
  if (date && r.dates == dateMode::year)
    return k == kind::date ? "reduced to its year"
                         : "reduced to its year; more than 89 years before the message's year: that year minus 90";
  if (date && r.dates == dateMode::patientShift)
    return "moved by the patient's one offset, up to 365 days either way, never 0; time of day kept";
  if (k == kind::address && r.addresses == addressMode::safeHarbor)
    return "fake street line and apartment, postal code cut to its first three digits (000 where 20,000 people or "
           "fewer live); city, county and census tract emptied; state, country kept";
  if (k == kind::telecom && r.standardTypes)
    return "letters and digits scrambled in the number's components and in any text, extension prefix, speed dial "
           "code and shared identifier (XTN-9, 10, 11, 17); e-mail address replaced";
  if (r.permuteIds) {
    switch (k) {
      case kind::id: return "letters and digits of the first component permuted within their shape: no two values share a fake";
      case kind::order: return "permuted like an identifier";
      case kind::ssn: return "digits permuted within their shape: no two values share a fake";
      case kind::otherId: return "permuted whole within its shape";
      default: break;
    }
  }
  if (k == kind::freeText && r.textPatterns)
    return "the values replaced in the message, wherever they occur as words; dates, telephone numbers, SSNs, "
           "e-mail addresses, URLs, IP addresses and ages over 89 found by their shape";
  return infoOf(k).treatment;
}

// One row per kind of `s`, fields in ascending order, kinds in order of their first field.
void appendRows(std::string& t, const ruleSet& r, std::string_view id, std::span<const fieldRule> fields, int shift) {
  std::vector<std::pair<kind, std::string>> rows;
  for (const auto& [f, k] : fields) {
    auto row = rows.begin();
    while (row != rows.end() && row->first != k) ++row;
    if (row == rows.end()) {
      rows.emplace_back(k, std::to_string(f + shift));
    } else {
      row->second.append(", ").append(std::to_string(f + shift));
    }
  }
  for (const auto& [k, list] : rows) {
    const kindInfo& d = infoOf(k);
    t.append("| ").append(id).append(" | ").append(list).append(" | ").append(d.label);
    t.append(" | ").append(treatment(r, k)).append(" | ").append(optionText(d.option)).append(" |\n");
  }
}

// The row of a field typed by another: its kind is read from the message.
void appendTyped(std::string& t, const typedValue& v) {
  const std::string type = std::string(v.seg).append("-").append(std::to_string(v.typeField));
  t.append("| ").append(v.seg).append(" | ").append(std::to_string(v.field)).append(" | as ").append(type);
  t.append(" names | the kind of the data type that ").append(type);
  t.append(" names, repetition by repetition; free text for a type without one");
  if (v.code != 0) t.append("; ages, birth dates and vaccine information statement dates known by their code");
  t.append(" |  |\n");
}

}  // namespace

std::string fieldTable(const ruleSet& r) {
  std::string t = "| Segment | Fields | Kind | Treatment | Option |\n|---|---|---|---|---|\n";
  bool mshDone = r.msh() == nullptr;
  for (const segmentRules& seg : r.segments()) {
    if (!mshDone && seg.id > "MSH") {
      appendRows(t, r, "MSH", r.msh()->fields, 1);
      mshDone = true;
    }
    appendRows(t, r, seg.id, seg.fields, 0);
    if (seg.typed != nullptr) appendTyped(t, *seg.typed);
  }
  if (!mshDone) appendRows(t, r, "MSH", r.msh()->fields, 1);
  if (r.dateComponents)
    t.append("| every segment but MSH | every field not listed above | date | every component or subcomponent that "
             "is a whole HL7 date or date-time, changed as dates are |  |\n");
  t.append("| every other segment but MSH | every field not listed above | any | recorded names, "
           "IDs and SSNs replaced where they recur as whole words | needs `-all-fields` |\n");
  return t;
}

}  // namespace nimbrel
