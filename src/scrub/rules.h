// Which fields of which segments are rewritten, and how.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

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
};

std::string_view kindName(kind k);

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
using ruleTable = std::map<std::string_view, std::map<int, kind>>;
const ruleTable& rules();


// Exact, case-sensitive lookup; nullptr when the id is not listed.
const segmentRules* rulesFor(std::string_view id);

}  // namespace nimbrel
