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
  // The first kind set wins; a later tally only fills in a missing one.
  if (k == kNoKind) k = o.k;
  kept = kept || o.kept;
}

std::uint32_t packedSegmentId(std::string_view body, char fs) {
  if (body.size() < 3 || !idByte(body[0]) || !idByte(body[1]) || !idByte(body[2])) return 0;
  // A bare "PID" passes, while "PIDX|" gives 0.
  if (body.size() > 3 && body[3] != fs) return 0;
  // The first letter goes in the highest byte, so "PID" becomes 0x504944 and ids sort as their
  // text does.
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
  const std::size_t h = (id * 0x9E3779B1u) >> 26;
  if (const std::uint32_t k = slot_[h]; k != 0 && segs[k - 1].id == id) return segs[k - 1];
  std::size_t i = 0;
  while (i < segs.size() && segs[i].id != id) ++i;
  if (i == segs.size()) segs.emplace_back().id = id;
  slot_[h] = static_cast<std::uint32_t>(i + 1);
  return segs[i];
}

void tally::reset() {
  messages = bytesIn = bytesOut = filesRead = filesWritten = filesFailed = 0;
  failures.clear();
  skippedByExtension.clear();
  unreadableDirs.clear();
  patterns.clear();
  for (segmentTally& s : segs) {
    s.count = 0;
    s.allFieldsReplaced = 0;
    s.shapes.clear();
    s.lastShape = 0;
    std::fill(s.fields.begin(), s.fields.end(), fieldTally());
  }
}

void segmentTally::addShape(std::uint64_t shape) {
  if (lastShape < shapes.size() && shapes[lastShape].first == shape) {
    ++shapes[lastShape].second;
    return;
  }
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (shapes[i].first == shape) {
      ++shapes[i].second;
      lastShape = i;
      return;
    }
  }
  // Many shapes of one segment (fields filled at random): count them out now.
  constexpr std::size_t kMaxShapes = 16;
  if (shapes.size() == kMaxShapes) settle();
  lastShape = shapes.size();
  shapes.emplace_back(shape, 1);
}

void segmentTally::addSeen(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& from) {
  for (const auto& [shape, n] : from) {
    // Each round clears the lowest set bit: shape 0b101 held by 3 segments adds 3 to fields 1 and
    // 3.
    for (std::uint64_t bits = shape; bits != 0; bits &= bits - 1)
      field(static_cast<std::size_t>(__builtin_ctzll(bits)) + 1).seen += n;
  }
}

void segmentTally::settle() {
  addSeen(shapes);
  shapes.clear();
  lastShape = 0;
}

namespace {

// Marks the fields that `ends` (bits in order of the separators of `seps`) says
// are not empty, `count` of them numbered from `number` on.
inline void markFields(std::uint64_t ends, unsigned count, std::size_t number, std::uint64_t& shape,
                       segmentTally& s) {
  if (number + count <= 65) {
    shape |= ends << (number - 1);
    return;
  }
  for (; ends != 0; ends &= ends - 1) {  // past field 64: one by one
    const std::size_t n = number + static_cast<std::size_t>(__builtin_ctzll(ends));
    if (n <= 64) {
      shape |= std::uint64_t{1} << (n - 1);
    } else if (n <= kMaxCountedField) {
      ++s.field(n).seen;
    }
  }
}

// The separators among `p[0, n)`, n at most 64, as a bit each.
inline std::uint64_t separatorsIn(const char* p, std::size_t n, char fs) {
  std::uint64_t m = 0;
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i sep = _mm_set1_epi8(fs);
  for (; i + 16 <= n; i += 16) {
    const auto hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), sep)));
    m |= static_cast<std::uint64_t>(hits) << i;
  }
#endif
  for (; i < n; ++i)
    if (p[i] == fs) m |= std::uint64_t{1} << i;
  return m;
}

// The bits of `v` where `mask` has one, packed to the low end.
std::uint64_t extractPortable(std::uint64_t v, std::uint64_t mask) {
  std::uint64_t out = 0;
  for (unsigned k = 0; mask != 0; mask &= mask - 1, ++k)
    if ((v & mask & (0 - mask)) != 0) out |= std::uint64_t{1} << k;
  return out;
}

#if defined(__x86_64__)
__attribute__((target("bmi2"))) std::uint64_t extractBmi2(std::uint64_t v, std::uint64_t mask) {
  return __builtin_ia32_pext_di(v, mask);
}
#endif

using extractFn = std::uint64_t (*)(std::uint64_t, std::uint64_t);
const extractFn kExtract = [] {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("bmi2")) return &extractBmi2;
#endif
  return &extractPortable;
}();

}  // namespace

void tally::countSegment(std::string_view body, char fs) {
  const std::uint32_t id = packedSegmentId(body, fs);
  segmentTally& s = seg(id);
  ++s.count;
  if (id == 0 || body.size() <= 4) return;
  // MSH-1 is the separator itself, so MSH's pieces are one field further on.
  std::size_t number = body.starts_with("MSH") ? 2 : 1;  // of the field that begins at `at`
  std::uint64_t shape = number == 2 ? 1 : 0;
  // Sixty-four bytes at a time: a field is empty where its ending separator
  // follows another, so the separators that end non-empty fields are those
  // not preceded by one, taken in order of the separators.
  std::uint64_t before = 1;  // whether the byte before the block is a separator
  std::size_t at = 4;
  for (; at < body.size(); at += 64) {
    const std::size_t n = std::min<std::size_t>(64, body.size() - at);
    const std::uint64_t seps = separatorsIn(body.data() + at, n, fs);
    const std::uint64_t ends = seps & ~((seps << 1) | before);
    const auto count = static_cast<unsigned>(__builtin_popcountll(seps));
    if (seps != 0) markFields(kExtract(ends, seps), count, number, shape, s);
    number += count;
    before = n == 64 ? seps >> 63 : (seps >> (n - 1)) & 1;
  }
  if (before == 0) markFields(1, 1, number, shape, s);  // the last field, ended by the segment's end
  s.addShape(shape);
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
    if (theirs.count == 0) continue;  // kept from an earlier call
    segmentTally& mine = seg(theirs.id);
    mine.addSeen(theirs.shapes);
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
