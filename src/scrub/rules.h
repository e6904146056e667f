// Which fields of which segments are rewritten, and as which kind.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scrub/kinds.h"

namespace nimbrel {

// Field `field` (numbered from 1) of every segment with id `seg` is of kind `k`.
struct ruleRow {
  std::string_view seg;
  int field;
  kind k;
};

struct fieldRule {
  int field;
  kind k;
};

// One segment id's rules, in ascending field number.
struct segmentRules {
  std::string id;
  std::vector<fieldRule> fields;
  bool hasText;   // some field is free text (rewritten in the second pass)
  bool hasOther;  // some field is rewritten in the first pass

  // The kind of field `field`, or nothing when no rule lists it.
  std::optional<kind> kindOf(int field) const;
};

// A rule table, fixed once built: the built-in one, or one made from rows at run
// time. Looking a segment up costs the same either way.
class ruleSet {
 public:
  // The table of `rows`, whose segment ids are three bytes long and whose fields
  // are numbered from 1; of two rows for one field, the later one holds.
  explicit ruleSet(std::span<const ruleRow> rows);

  // The rules that apply when a run names no others.
  static const ruleSet& builtIn();

  // Exact, case-sensitive lookup; nullptr when the id is not listed.
  const segmentRules* find(std::string_view id) const;

  // Every listed segment, in ascending order of id.
  std::span<const segmentRules> segments() const { return segments_; }

 private:
  std::vector<segmentRules> segments_;
  std::vector<std::uint32_t> packed_;  // segments_[i].id packed, as `find` compares it
};

}  // namespace nimbrel
