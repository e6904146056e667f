// Which fields of which segments are rewritten, and as which kind.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scrub/rules/fieldtypes.h"
#include "scrub/rules/kinds.h"
#include "scrub/rules/rulesfile.h"
#include "scrub/rules/typekinds.h"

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
  // The field whose kind the segment's own type field names (OBX-5 by OBX-2),
  // under rules derived from the data types; null: none.
  const typedValue* typed = nullptr;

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

  // The built-in table with the changes of a rules file (read and checked by
  // readRules), and its modes. MSH-7 is the one MSH field it may name.
  explicit ruleSet(const siteRules& r);

  // The rules that apply when a run names no others.
  static const ruleSet& builtIn();
  bool isBuiltIn() const { return this == &builtIn(); }

  // The rules of MSH, by field number as a segment is walked (MSH-n is n - 1,
  // since MSH-1 is the separator after the id), or nullptr when there are none.
  const segmentRules* msh() const { return msh_.fields.empty() ? nullptr : &msh_; }

  // Exact, case-sensitive lookup; nullptr when the id is not listed.
  const segmentRules* find(std::string_view id) const;

  // Every listed segment, in ascending order of id (MSH apart: see msh()).
  std::span<const segmentRules> segments() const { return segments_; }

  // The treatments' modes (see rulesfile.h); the built-in rules have the defaults.
  dateMode dates = dateMode::shift;
  bool dateComponents = false;  // whole-date pieces of fields no rule claims change too
  addressMode addresses = addressMode::fake;
  bool textPatterns = false;  // free text searched for patterns
  bool recordAll = false;     // telecom, street, postal code and birth date recorded too
  bool unknownSegments = false;  // segments no version of the standard defines read as free text, unless listed
  bool standardTypes = false;  // fields no rule lists take the kind of their data type; telecom in every component
  // Fields of kind `attachment` pass unchanged ([attachments] mode = "keep"); the
  // free-text search for base64 blocks asks it too.
  bool keepAttachments = false;
  bool textNames = false;  // names found in free text, recorded values in other shapes and across messages
  bool permuteIds = false;  // a patient's identifiers permuted, not scrambled ([identifiers] mode)

  // Whether the second pass reads every field of the segment with id `id` as
  // free text because no rule lists it and the standard defines no such segment.
  // Inline, since every segment asks: most runs settle it on the flag.
  bool readsAsText(std::string_view id, const segmentRules* listed) const {
    return unknownSegments && listed == nullptr && !standardSegment(id);
  }
  // What the table was made of: "built-in", then the profile and rules file names.
  std::vector<std::string> sources{"built-in"};

 private:
  void index(std::span<const ruleRow> rows);
  // Points each segment's `typed` at its row of typedValues() where its rule
  // for that field is free text (the built-in OBX-5, or one derived).
  void markTyped();

  segmentRules msh_{"MSH", {}, false, false, nullptr};
  std::vector<segmentRules> segments_;
  // The ids as `find` looks them up: open addressing over the packed id with
  // kUsed set (low half) and its index in segments_ (high half); 0: free.
  static constexpr std::uint32_t kUsed = 1U << 31;
  std::size_t slotFor(std::uint64_t key) const;
  std::vector<std::uint64_t> slots_;
  int slotBits_ = 0;
};

// The field table of `r` in the README's format: one row per segment and kind,
// with the treatments as `r`'s modes make them.
std::string fieldTable(const ruleSet& r);

}  // namespace nimbrel
