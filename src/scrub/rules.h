// Which fields of which segments are rewritten, and how.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scrub/rulesfile.h"

namespace nimbrel {

enum kind : std::uint8_t {
  kindXPN = 0,
  kindID = 1,
  kindAcc = 2,
  kindAddr = 3,
  kindPhone = 4,
  kindSSN = 5,
  kindDate = 6,
  kindXCN = 7,
  kindNDL = 8,
  kindText = 9,
  kindMisc = 10,
  kindDrop = 11,
  kindBirthDate = 12,  // a date, and under the year mode the age limit
};

inline constexpr std::size_t kindCount = 13;

std::string_view kindName(kind k);

// How a kind is named in rules files and described in the field table.
struct kindInfo {
  kind k;
  std::string_view name;       // in rules files: "name", "id", ...
  std::string_view label;      // in the field table: "person name", ...
  std::string_view treatment;  // what the default run does
  std::string_view option;     // the option it depends on, if any
};

// Indexed by kind.
const std::vector<kindInfo>& kinds();
// The kind named `name` in rules files, or nullptr.
const kindInfo* kindNamed(std::string_view name);

struct fieldRule {
  int field;
  kind k;
};

// One segment id's rules, in ascending field number.
struct segmentRules {
  std::string_view id;
  std::vector<fieldRule> fields;
  bool hasText;   // some field is free text (rewritten in the second pass)
  bool hasOther;  // some field is rewritten in the first pass
};

// segment id -> field number -> kind.
using ruleTable = std::map<std::string, std::map<int, kind>, std::less<>>;

// The rules of one run: a table and the treatments' modes. Built once, then only
// read, by any number of threads.
class ruleSet {
 public:
  // The built-in table with the default modes.
  static const ruleSet& builtin();
  // The built-in table with the changes of `r` (read and checked by readRules).
  explicit ruleSet(const siteRules& r);

  // Exact, case-sensitive lookup; nullptr when the id has no rules. MSH is never
  // found here (see msh()).
  const segmentRules* find(std::string_view id) const;
  // The rules of MSH, by field number as HL7 counts them, or nullptr.
  const segmentRules* msh() const { return msh_.fields.empty() ? nullptr : &msh_; }

  const ruleTable& table() const { return table_; }
  bool isBuiltin() const { return this == &builtin(); }

  dateMode dates = dateMode::shift;
  bool dateComponents = false;
  addressMode addresses = addressMode::fake;
  bool textPatterns = false;
  bool recordAll = false;

 private:
  ruleSet();
  void index();

  ruleTable table_;
  std::vector<segmentRules> segs_;
  std::vector<std::uint32_t> ids_;  // segs_'s ids packed, for the lookup
  segmentRules msh_;
};

// The built-in table.
const ruleTable& rules();

// Exact, case-sensitive lookup in the built-in table; nullptr when the id is not listed.
const segmentRules* rulesFor(std::string_view id);

// The field table of `r` in the README's format, one row per segment and kind.
std::string fieldTable(const ruleSet& r);

}  // namespace nimbrel
