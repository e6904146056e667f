/*
 * Turns flat rows of segment, field and kind into a table that says which fields of a segment are
 * rewritten and how. The constructor merges and sorts the rows once; after that, `find` maps a
 * segment id to its rules and `kindOf` picks one field out of them. Ids are held twice, as text in
 * `segments_` and as integers in `packed_`, and the two vectors must stay parallel, since `find`
 * searches one and answers from the other.
 */
#include "scrub/rules.h"

#include <cassert>
#include <map>

namespace nimbrel {
namespace {

// Row order is free, as the constructor sorts by id and field. A second row for the same field
// would silently replace the first.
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
  // Needs at least three bytes. The casts through unsigned char keep a byte of 0x80 or more from
  // sign-extending over its neighbours. "PID" gives 0x504944.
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

ruleSet::ruleSet(std::span<const ruleRow> rows) {
  // The keys are views into `rows`, which need not outlive this constructor: each id is copied
  // into a string below.
  std::map<std::string_view, std::map<int, kind>> bySegment;  // ordered: by id, then by field
  for (const ruleRow& r : rows) {
    assert(r.seg.size() == 3 && r.field >= 1 && r.k < kindCount);
    bySegment[r.seg][r.field] = r.k;
  }
  for (const auto& [seg, fields] : bySegment) {
    segmentRules s{std::string(seg), {}, false, false};
    for (const auto& [f, k] : fields) {
      s.fields.push_back({f, k});
      // OBR, with kindText at 13 among other kinds, gets both flags; OBX, with field 5 alone, gets
      // only hasText.
      s.hasText = s.hasText || k == kindText;
      s.hasOther = s.hasOther || k != kindText;
    }
    packed_.push_back(pack(seg));
    segments_.push_back(std::move(s));
  }
}

const ruleSet& ruleSet::builtIn() {
  // Built on the first call, once even when several threads arrive together.
  static const ruleSet rules{kBuiltInRows};
  return rules;
}

const segmentRules* ruleSet::find(std::string_view id) const {
  // Must come before packing, which reads just three bytes: a shorter id would be read past its
  // end, and "PIDX" would match PID.
  if (id.size() != 3) return nullptr;
  const std::uint32_t key = pack(id);
  for (std::size_t i = 0; i < packed_.size(); ++i)
    if (packed_[i] == key) return &segments_[i];
  return nullptr;
}

}  // namespace nimbrel
