#include "scrub/rules.h"

#include <cassert>
#include <algorithm>
#include <map>
#include <utility>

namespace nimbrel {
namespace {

const ruleRow kBuiltInRows[] = {
    {"PID", 2, kindID},    {"PID", 3, kindID},     {"PID", 4, kindID},     {"PID", 5, kindXPN},
    {"PID", 6, kindXPN},   {"PID", 7, kindDate},   {"PID", 9, kindXPN},    {"PID", 11, kindAddr},
    {"PID", 13, kindPhone}, {"PID", 14, kindPhone}, {"PID", 18, kindID},   {"PID", 19, kindSSN},
    {"PID", 20, kindMisc}, {"PID", 21, kindID},    {"PID", 23, kindDrop},  {"PID", 29, kindDate},
    {"PD1", 4, kindXCN},
    {"NK1", 2, kindXPN},   {"NK1", 4, kindAddr},   {"NK1", 5, kindPhone},  {"NK1", 6, kindPhone},
    {"NK1", 16, kindDate}, {"NK1", 30, kindXPN},   {"NK1", 31, kindPhone}, {"NK1", 32, kindAddr},
    {"NK1", 33, kindID},   {"NK1", 37, kindSSN},
    {"PV1", 7, kindXCN},   {"PV1", 8, kindXCN},    {"PV1", 9, kindXCN},    {"PV1", 17, kindXCN},
    {"PV1", 19, kindID},   {"PV1", 50, kindID},    {"PV1", 52, kindXCN},
    {"GT1", 2, kindID},    {"GT1", 3, kindXPN},    {"GT1", 4, kindXPN},    {"GT1", 5, kindAddr},
    {"GT1", 6, kindPhone}, {"GT1", 7, kindPhone},  {"GT1", 8, kindDate},   {"GT1", 12, kindSSN},
    {"GT1", 16, kindXPN},  {"GT1", 17, kindAddr},  {"GT1", 18, kindPhone}, {"GT1", 19, kindID},
    {"IN1", 16, kindXPN},  {"IN1", 18, kindDate},  {"IN1", 19, kindAddr},  {"IN1", 36, kindID},
    {"IN1", 49, kindID},
    {"IN2", 1, kindID},    {"IN2", 2, kindSSN},    {"IN2", 6, kindID},     {"IN2", 8, kindID},
    {"MRG", 1, kindID},    {"MRG", 2, kindID},     {"MRG", 3, kindID},     {"MRG", 4, kindID},
    {"MRG", 5, kindID},    {"MRG", 6, kindID},     {"MRG", 7, kindXPN},
    {"ORC", 2, kindAcc},   {"ORC", 3, kindAcc},    {"ORC", 4, kindAcc},    {"ORC", 10, kindXCN},
    {"ORC", 11, kindXCN},  {"ORC", 12, kindXCN},
    {"OBR", 2, kindAcc},   {"OBR", 3, kindAcc},    {"OBR", 13, kindText},  {"OBR", 16, kindXCN},
    {"OBR", 18, kindAcc},  {"OBR", 19, kindAcc},   {"OBR", 20, kindAcc},   {"OBR", 28, kindXCN},
    {"OBR", 32, kindNDL},  {"OBR", 33, kindNDL},   {"OBR", 34, kindNDL},   {"OBR", 35, kindNDL},
    {"OBX", 5, kindText},
    {"NTE", 3, kindText},
    {"TXA", 5, kindXCN},   {"TXA", 9, kindXCN},    {"TXA", 12, kindAcc},   {"TXA", 13, kindAcc},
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

ruleSet::ruleSet(const siteRules& r) {
  std::map<std::pair<std::string, int>, kind> table;  // the built-in rows, then the file's changes
  for (const ruleRow& row : kBuiltInRows) table[{std::string(row.seg), row.field}] = row.k;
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
}

void ruleSet::index(std::span<const ruleRow> rows) {
  std::map<std::string_view, std::map<int, kind>> bySegment;  // ordered: by id, then by field
  for (const ruleRow& r : rows) {
    assert(r.seg.size() == 3 && r.field >= 1 && r.k < kindCount);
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
    segmentRules s{std::string(seg), {}, false, false};
    for (const auto& [f, k] : fields) {
      s.fields.push_back({f, k});
      s.hasText = s.hasText || k == kindText;
      s.hasOther = s.hasOther || k != kindText;
    }
    packed_.push_back(pack(seg));
    segments_.push_back(std::move(s));
  }
}

const ruleSet& ruleSet::builtIn() {
  static const ruleSet rules{kBuiltInRows};
  return rules;
}

const segmentRules* ruleSet::find(std::string_view id) const {
  if (id.size() != 3) return nullptr;
  const std::uint32_t key = pack(id);
  for (std::size_t i = 0; i < packed_.size(); ++i)
    if (packed_[i] == key) return &segments_[i];
  return nullptr;
}

namespace {

// What kind `k` does under the modes of `r`.
std::string_view treatment(const ruleSet& r, kind k) {
  const bool date = k == kindDate || k == kindBirthDate;
  if (date && r.dates == dateMode::year)
    return k == kindDate ? "reduced to its year"
                         : "reduced to its year; more than 89 years before the message's year: that year minus 90";
  if (date && r.dates == dateMode::patientShift)
    return "moved by the patient's one offset, up to 365 days either way, never 0; time of day kept";
  if (k == kindAddr && r.addresses == addressMode::safeHarbor)
    return "fake street line and apartment, postal code cut to its first three digits (000 where 20,000 people or "
           "fewer live); city, county and census tract emptied; state, country kept";
  if (k == kindText && r.textPatterns)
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
