// The counts behind a report: what the engine did to each segment and field.
// Holds no value of a message;
// segment ids are kept only when they have the form of one (three capital
// letters or digits), so a line of text that happens to stand where a segment
// should is never named.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scrub/rules/rules.h"
#include "scrub/text/patterns.h"

namespace nimbrel {

// Fields past this number are counted with the segment but not one by one, so
// a line of many separators cannot grow a report without bound.
inline constexpr std::size_t kMaxCountedField = 999;

inline constexpr std::uint8_t kNoKind = 0xFF;

struct fieldTally {
  std::uint64_t seen = 0;      // segments in which the field is not empty
  std::uint64_t reps = 0;      // repetitions a rule treated (neither empty nor null)
  std::uint64_t changed = 0;   // ... and came out different
  std::uint64_t scanned = 0;   // free text: times the field was searched for recorded values
  std::uint64_t replaced = 0;  // free text: recorded values replaced in it
  std::uint8_t k = kNoKind;    // the kind of the rule that treated it; kNoKind: none did
  bool kept = false;           // the rule's kind is off under the settings (-keep-acc, no -providers)

  void add(const fieldTally& o);
  // One value the rule treated (a repetition, or a whole field): `before` as it
  // was, `after` as it came out.
  void treated(std::string_view before, std::string_view after) {
    ++reps;
    if (after != before) ++changed;
  }
  // A field left as it is because its kind is off under the settings: its
  // non-empty, non-null repetitions (cut at `rep`) count as treated, unchanged.
  void keep(std::string_view f, char rep);
};

struct segmentTally {
  std::uint32_t id = 0;  // packed id; 0: a segment without a well-formed id
  bool listed = false;   // the rules list it; its fields carry their kinds
  std::uint64_t count = 0;
  std::uint64_t allFieldsReplaced = 0;  // recurrences replaced in fields no rule lists
  std::array<std::uint64_t, patternCount> patternHits{};  // free-text patterns replaced, by category
  std::vector<fieldTally> fields;       // by field number
  // Which of fields 1 to 64 were not empty, as a bit each (field n: bit n - 1),
  // with how many segments had that mask. Segments of one kind mostly share a
  // mask, so a segment costs one compare here rather than an add per field;
  // `settle` adds them to `fields`.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> masks;
  std::size_t lastMask = 0;

  fieldTally& field(std::size_t n) {
    if (n >= fields.size()) fields.resize(n + 1);
    return fields[n];
  }
  // Marks it listed, with the kind of each field `r` lists.
  void list(const segmentRules& r);
  void addMask(std::uint64_t mask) {
    if (lastMask < masks.size() && masks[lastMask].first == mask) {
      ++masks[lastMask].second;
    } else {
      addOtherMask(mask);
    }
  }
  void addOtherMask(std::uint64_t mask);
  // Adds the fields of `from`'s masks to `fields`.
  void addSeen(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& from);
  // Moves the counts of `masks` into `fields`.
  void settle();
};

// The id of a segment as a number: three capital letters or digits followed by
// the field separator or the end of `body`; 0 for anything else.
std::uint32_t packedSegmentId(std::string_view body, char fs);
std::string segmentIdText(std::uint32_t packed);

// "PID-5".
std::string fieldName(std::uint32_t packed, std::size_t field);

// The name of a kind as reports give it: as rules name it ("name", "id", ...);
// "" for none.
std::string_view kindReportName(std::uint8_t k);

class tally {
 public:
  // The counts of segment `id`, made on first use. The reference stays valid
  // until the next call that adds a segment id.
  segmentTally& seg(std::uint32_t id) {
    const std::uint32_t k = slot_[slotOf(id)];
    return k != 0 && segs[k - 1].id == id ? segs[k - 1] : findSeg(id);
  }

  // Counts one segment (its body: after the leading run, before its line end)
  // and each of its non-empty fields, numbered as HL7 does (MSH-1 is the field
  // separator itself); returns its counts. `readable` bytes from the body's
  // start may be read (at least its size: more lets whole blocks be compared).
  segmentTally& countSegment(std::string_view body, std::size_t readable, char fs);

  void add(const tally& o);

  std::uint64_t messages = 0;
  std::uint64_t bytesIn = 0;
  std::uint64_t bytesOut = 0;
  std::uint64_t idsPermuted = 0;  // identifiers permuted ([identifiers] mode = "permute")
  std::uint64_t smallShapes = 0;  // ... of them, with a shape of fewer than a million values

  // By packed id, in the order first seen; sorted when rendered.
  std::vector<segmentTally> segs;

 private:
  static std::size_t slotOf(std::uint32_t id) { return (id * 0x9E3779B1u) >> 26; }
  segmentTally& findSeg(std::uint32_t id);

  // segs index + 1 by a hash of the id (0: none), so that a segment costs one
  // compare to find its counts.
  std::array<std::uint32_t, 64> slot_{};
};

}  // namespace nimbrel
