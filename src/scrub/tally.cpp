#include "scrub/tally.h"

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

std::string_view kindReportName(std::uint8_t k) {
  static constexpr std::array<std::string_view, 12> names = {"xpn",  "id",  "acc", "addr", "phone", "ssn",
                                                             "date", "xcn", "ndl", "text", "misc",  "drop"};
  return k < names.size() ? names[k] : std::string_view();
}

segmentTally& tally::seg(std::uint32_t id) {
  if (last_ < segs.size() && segs[last_].id == id) return segs[last_];
  for (std::size_t i = 0; i < segs.size(); ++i) {
    if (segs[i].id == id) {
      last_ = i;
      return segs[i];
    }
  }
  last_ = segs.size();
  segs.push_back({id, 0, 0, {}});
  return segs.back();
}

void tally::countSegment(std::string_view body, char fs) {
  const std::uint32_t id = packedSegmentId(body, fs);
  segmentTally& s = seg(id);
  ++s.count;
  if (id == 0 || body.size() <= 4) return;
  // MSH-1 is the separator itself, so MSH's pieces are one field further on.
  const bool msh = body.starts_with("MSH");
  std::size_t number = msh ? 2 : 1;
  if (msh) ++s.field(1).seen;
  for (std::size_t pos = 4; pos <= body.size() && number <= kMaxCountedField; ++number) {
    const std::size_t end = std::min(findByte(body, fs, pos), body.size());
    if (end > pos) ++s.field(number).seen;
    pos = end + 1;
  }
}

void tally::add(const tally& o) {
  messages += o.messages;
  bytesIn += o.bytesIn;
  bytesOut += o.bytesOut;
  filesRead += o.filesRead;
  filesWritten += o.filesWritten;
  filesFailed += o.filesFailed;
  failures.insert(failures.end(), o.failures.begin(), o.failures.end());
  for (const auto& [ext, n] : o.skippedByExtension) skippedByExtension[ext] += n;
  unreadableDirs.insert(unreadableDirs.end(), o.unreadableDirs.begin(), o.unreadableDirs.end());
  for (const auto& [name, n] : o.patterns) patterns[name] += n;
  for (const segmentTally& theirs : o.segs) {
    segmentTally& mine = seg(theirs.id);
    mine.count += theirs.count;
    mine.allFieldsReplaced += theirs.allFieldsReplaced;
    if (mine.fields.size() < theirs.fields.size()) mine.fields.resize(theirs.fields.size());
    for (std::size_t n = 0; n < theirs.fields.size(); ++n) mine.fields[n].add(theirs.fields[n]);
  }
}

bool tally::empty() const {
  return messages == 0 && bytesIn == 0 && filesRead == 0 && filesFailed == 0 && segs.empty() &&
         skippedByExtension.empty() && unreadableDirs.empty();
}

}  // namespace nimbrel
