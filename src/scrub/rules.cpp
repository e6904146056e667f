#include "scrub/rules.h"

#include <array>

namespace nimbrel {
namespace {

struct ruleRow {
  std::string_view seg;
  int field;
  kind k;
};

const ruleRow kRuleRows[] = {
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

// Indexed by kind.
const std::vector<kindInfo> kKinds{
    {kindXPN, "name", "person name", "fake family, given and middle names, in the original's letter case", ""},
    {kindID, "id", "identifier", "letters and digits of the first component scrambled", ""},
    {kindAcc, "order", "order number", "scrambled like an identifier", "kept with `-keep-acc`"},
    {kindAddr, "address", "address", "fake street line and apartment, postal code scrambled; city, state kept", ""},
    {kindPhone, "telecom", "telecom", "letters and digits scrambled; e-mail address replaced", ""},
    {kindSSN, "ssn", "SSN", "scrambled, first digit 9", ""},
    {kindDate, "date", "date", "shifted by up to 365 days either way; time of day kept", ""},
    {kindXCN, "provider", "provider (XCN)", "ID scrambled, name replaced", "needs `-providers`"},
    {kindNDL, "provider-ndl", "provider (NDL)", "ID scrambled, name replaced", "needs `-providers`"},
    {kindText, "free-text", "free text", "the names, IDs and SSNs replaced in the message, wherever they occur as words",
     ""},
    {kindMisc, "other-id", "other ID", "scrambled whole", ""},
    {kindDrop, "drop", "dropped", "emptied", ""},
    {kindBirthDate, "birth-date", "birth date", "shifted by up to 365 days either way; time of day kept", ""},
};

constexpr std::string_view kMsh = "MSH";

// Ids packed into integers: one compare per listed segment instead of a string compare.
constexpr std::uint32_t pack(std::string_view id) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(id[0])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(id[1])) << 8) |
         static_cast<unsigned char>(id[2]);
}

segmentRules rulesOf(std::string_view seg, const std::map<int, kind>& fields) {
  segmentRules s{seg, {}, false, false};
  for (const auto& [f, k] : fields) {  // std::map iterates in ascending field number
    s.fields.push_back({f, k});
    s.hasText = s.hasText || k == kindText;
    s.hasOther = s.hasOther || k != kindText;
  }
  return s;
}

}  // namespace

ruleSet::ruleSet() {
  for (const ruleRow& r : kRuleRows) table_[std::string(r.seg)][r.field] = r.k;
  index();
}

ruleSet::ruleSet(const siteRules& r) : ruleSet() {
  for (const fieldChange& c : r.fields) {
    if (c.kind == "keep") {
      const auto seg = table_.find(c.segment);
      if (seg == table_.end()) continue;
      seg->second.erase(c.field);
      if (seg->second.empty()) table_.erase(seg);
      continue;
    }
    if (const kindInfo* k = kindNamed(c.kind)) table_[c.segment][c.field] = k->k;
  }
  index();
  dates = r.dates.value_or(dateMode::shift);
  dateComponents = r.dateComponents.value_or(false);
  addresses = r.addresses.value_or(addressMode::fake);
  textPatterns = r.textPatterns.value_or(false);
  recordAll = r.recordAll.value_or(false);
}

void ruleSet::index() {
  segs_.clear();
  ids_.clear();
  msh_ = {};
  for (const auto& [seg, fields] : table_) {
    if (seg == kMsh) {
      // A segment is walked from the separator after its id, which in MSH is
      // MSH-1 itself: MSH-n is the walk's field n - 1.
      std::map<int, kind> walked;
      for (const auto& [f, k] : fields) walked[f - 1] = k;
      msh_ = rulesOf(seg, walked);
      continue;
    }
    segs_.push_back(rulesOf(seg, fields));
    ids_.push_back(pack(seg));
  }
}

const ruleSet& ruleSet::builtin() {
  static const ruleSet b;
  return b;
}

const segmentRules* ruleSet::find(std::string_view id) const {
  if (id.size() != 3) return nullptr;
  const std::uint32_t key = pack(id);
  for (std::size_t i = 0; i < ids_.size(); ++i)
    if (ids_[i] == key) return &segs_[i];
  return nullptr;
}

std::string_view kindName(kind k) {
  static constexpr std::array<std::string_view, kindCount> names = {
      "kindXPN",  "kindID",  "kindAcc", "kindAddr", "kindPhone", "kindSSN",      "kindDate",
      "kindXCN",  "kindNDL", "kindText", "kindMisc", "kindDrop", "kindBirthDate"};
  return k < names.size() ? names[k] : std::string_view("?");
}

const std::vector<kindInfo>& kinds() { return kKinds; }

const kindInfo* kindNamed(std::string_view name) {
  for (const kindInfo& k : kKinds)
    if (k.name == name) return &k;
  return nullptr;
}

const ruleTable& rules() { return ruleSet::builtin().table(); }

const segmentRules* rulesFor(std::string_view id) { return ruleSet::builtin().find(id); }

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
  return kKinds[k].treatment;
}

}  // namespace

std::string fieldTable(const ruleSet& r) {
  std::string t = "| Segment | Fields | Kind | Treatment | Option |\n|---|---|---|---|---|\n";
  for (const auto& [seg, fields] : r.table()) {
    std::vector<std::pair<kind, std::string>> rows;  // in order of each kind's first field
    for (const auto& [f, k] : fields) {
      auto row = rows.begin();
      while (row != rows.end() && row->first != k) ++row;
      if (row == rows.end()) {
        rows.emplace_back(k, std::to_string(f));
      } else {
        row->second.append(", ").append(std::to_string(f));
      }
    }
    for (const auto& [k, list] : rows) {
      const kindInfo& d = kKinds[k];
      t.append("| ").append(seg).append(" | ").append(list).append(" | ").append(d.label);
      t.append(" | ").append(treatment(r, k)).append(" | ").append(d.option).append(" |\n");
    }
  }
  if (r.dateComponents)
    t.append("| every segment but MSH | every field not listed above | date | every component or subcomponent that "
             "is a whole HL7 date or date-time, changed as dates are |  |\n");
  t.append("| every other segment but MSH | every field not listed above | any | recorded names, "
           "IDs and SSNs replaced where they recur as whole words | needs `-all-fields` |\n");
  return t;
}

}  // namespace nimbrel
