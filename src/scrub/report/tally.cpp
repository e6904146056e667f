#include "scrub/report/tally.h"

#include "scrub/report/fieldmask.h"

#include <algorithm>
#include <array>

#include "hl7/syntax.h"

namespace nimbrel {
namespace {

bool idByte(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

void fieldTally::add(const fieldTally& o) {
  seen += o.seen;
  reps += o.reps;
  changed += o.changed;
  scanned += o.scanned;
  replaced += o.replaced;
  if (k == kNoKind) k = o.k;
  kept = kept || o.kept;
}

void fieldTally::keep(std::string_view f, char rep) {
  kept = true;
  for (std::size_t start = 0;;) {
    const std::size_t at = std::min(findByte(f, rep, start), f.size());
    const std::string_view r = f.substr(start, at - start);
    if (!r.empty() && !isHl7Null(r)) ++reps;
    if (at == f.size()) return;
    start = at + 1;
  }
}

std::uint32_t packedSegmentId(std::string_view body, char fs) {
  if (body.size() < 3 || !idByte(body[0]) || !idByte(body[1]) || !idByte(body[2])) return 0;
  if (body.size() > 3 && body[3] != fs) return 0;
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(body[0])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(body[1])) << 8) |
         static_cast<unsigned char>(body[2]);
}

std::string segmentIdText(std::uint32_t packed) {
  return {static_cast<char>(packed >> 16), static_cast<char>((packed >> 8) & 0xFF), static_cast<char>(packed & 0xFF)};
}

std::string fieldName(std::uint32_t packed, std::size_t field) {
  return segmentIdText(packed).append("-").append(std::to_string(field));
}

std::string_view kindReportName(std::uint8_t k) { return k < kindCount ? kindName(static_cast<kind>(k)) : ""; }

segmentTally& tally::findSeg(std::uint32_t id) {
  const std::size_t h = slotOf(id);
  std::size_t i = 0;
  while (i < segs.size() && segs[i].id != id) ++i;
  if (i == segs.size()) segs.emplace_back().id = id;
  slot_[h] = static_cast<std::uint32_t>(i + 1);
  return segs[i];
}

void segmentTally::list(const segmentRules& r) {
  listed = true;
  for (const fieldRule& fr : r.fields) field(static_cast<std::size_t>(fr.field)).k = static_cast<std::uint8_t>(fr.k);
}

void segmentTally::addOtherMask(std::uint64_t mask) {
  for (std::size_t i = 0; i < masks.size(); ++i) {
    if (masks[i].first == mask) {
      ++masks[i].second;
      lastMask = i;
      return;
    }
  }
  // Many masks of one segment (fields filled at random): count them out now.
  constexpr std::size_t kMaxMasks = 16;
  if (masks.size() == kMaxMasks) settle();
  lastMask = masks.size();
  masks.emplace_back(mask, 1);
}

void segmentTally::addSeen(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& from) {
  for (const auto& [mask, n] : from) {
    for (std::uint64_t bits = mask; bits != 0; bits &= bits - 1)
      field(static_cast<std::size_t>(__builtin_ctzll(bits)) + 1).seen += n;
  }
}

void segmentTally::settle() {
  addSeen(masks);
  masks.clear();
  lastMask = 0;
}

namespace {

std::uint64_t maskPortable(std::string_view body, std::size_t readable, char fs, segmentTally& s) {
  return maskOf<false>(body, readable, fs, s);
}

using maskFn = std::uint64_t (*)(std::string_view, std::size_t, char, segmentTally&);
const maskFn kMaskOf = [] {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt")) return &maskBmi2;
#endif
  return &maskPortable;
}();

}  // namespace

segmentTally& tally::countSegment(std::string_view body, std::size_t readable, char fs) {
  const std::uint32_t id = packedSegmentId(body, fs);
  segmentTally& s = seg(id);
  ++s.count;
  if (id != 0 && body.size() >= 4) s.addMask(kMaskOf(body, readable, fs, s));
  return s;
}

void tally::add(const tally& o) {
  messages += o.messages;
  bytesIn += o.bytesIn;
  bytesOut += o.bytesOut;
  idsPermuted += o.idsPermuted;
  smallShapes += o.smallShapes;
  for (const segmentTally& theirs : o.segs) {
    if (theirs.count == 0) continue;  // kept from an earlier call
    segmentTally& mine = seg(theirs.id);
    mine.listed = mine.listed || theirs.listed;
    mine.addSeen(theirs.masks);
    mine.count += theirs.count;
    mine.allFieldsReplaced += theirs.allFieldsReplaced;
    for (std::size_t p = 0; p < patternCount; ++p) mine.patternHits[p] += theirs.patternHits[p];
    if (mine.fields.size() < theirs.fields.size()) mine.fields.resize(theirs.fields.size());
    for (std::size_t n = 0; n < theirs.fields.size(); ++n) mine.fields[n].add(theirs.fields[n]);
  }
}

}  // namespace nimbrel
