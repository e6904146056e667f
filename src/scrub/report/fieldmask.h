// Which fields of a segment are not empty, as a bit each (see
// segmentTally::masks). Compiled twice: portably in tally.cpp, and in
// tally_bmi2.cpp with BMI2 and POPCNT, which the program uses where the
// processor has them. Everything here has internal linkage, so neither copy
// can stand in for the other.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef __BMI2__
#include <immintrin.h>
#endif

#include "scrub/report/tally.h"

namespace nimbrel {
namespace {

// Marks the fields that `ends` says are not empty (a bit each, in order of the
// separators, `count` of them, numbered from `number` on).
inline void markFields(std::uint64_t ends, unsigned count, std::size_t number, std::uint64_t& mask,
                       segmentTally& s) {
  if (number + count <= 65) {
    mask |= ends << (number - 1);
    return;
  }
  for (; ends != 0; ends &= ends - 1) {  // past field 64: one by one
    const std::size_t n = number + static_cast<std::size_t>(__builtin_ctzll(ends));
    if (n <= 64) {
      mask |= std::uint64_t{1} << (n - 1);
    } else if (n <= kMaxCountedField) {
      ++s.field(n).seen;
    }
  }
}

// The separators among `p[0, n)` (n at most 64) as a bit each; `p[0, readable)`
// may be read, so that whole blocks of sixteen are compared where they can be.
inline std::uint64_t separatorsIn(const char* p, std::size_t n, std::size_t readable, char fs) {
  std::uint64_t m = 0;
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i sep = _mm_set1_epi8(fs);
  const auto block = [&](std::size_t at) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), sep))));
  };
  if (readable >= 64) {  // most blocks: four compares, no loop
    m = block(0) | block(16) << 16 | block(32) << 32 | block(48) << 48;
    return n == 64 ? m : m & ((std::uint64_t{1} << n) - 1);
  }
  for (; i < n && i + 16 <= readable; i += 16) {
    const auto hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), sep)));
    m |= static_cast<std::uint64_t>(hits) << i;
  }
#endif
  for (; i < n; ++i)
    if (p[i] == fs) m |= std::uint64_t{1} << i;
  return n == 64 ? m : m & ((std::uint64_t{1} << n) - 1);
}

// The bits of `v` where `mask` has one, packed to the low end.
template <bool bmi2>
inline std::uint64_t extract(std::uint64_t v, std::uint64_t mask) {
#ifdef __BMI2__
  if constexpr (bmi2) return _pext_u64(v, mask);
#endif
  std::uint64_t out = 0;
  for (unsigned k = 0; mask != 0; mask &= mask - 1, ++k)
    if ((v & mask & (0 - mask)) != 0) out |= std::uint64_t{1} << k;
  return out;
}

// The mask of `body` (see segmentTally::masks). Sixty-four bytes at a time: a
// field is empty where its ending separator follows another, so the separators
// that end non-empty fields are those not preceded by one, taken in order.
template <bool bmi2>
inline std::uint64_t maskOf(std::string_view body, std::size_t readable, char fs,
                                                     segmentTally& s) {
  // MSH-1 is the separator itself, so MSH's pieces are one field further on.
  std::size_t number = body.starts_with("MSH") ? 2 : 1;  // of the field that begins at `at`
  std::uint64_t mask = number == 2 ? 1 : 0;
  std::uint64_t before = 1;  // whether the byte before the block is a separator
  for (std::size_t at = 4; at < body.size(); at += 64) {
    const std::size_t n = std::min<std::size_t>(64, body.size() - at);
    const std::uint64_t seps = separatorsIn(body.data() + at, n, readable - at, fs);
    const std::uint64_t ends = seps & ~((seps << 1) | before);
    const auto count = static_cast<unsigned>(__builtin_popcountll(seps));
    if (seps != 0) markFields(extract<bmi2>(ends, seps), count, number, mask, s);
    number += count;
    before = (seps >> (n - 1)) & 1;
  }
  if (before == 0) markFields(1, 1, number, mask, s);  // the last field, ended by the segment's end
  return mask;
}

}  // namespace

// The mask of `body` with BMI2 and POPCNT (tally_bmi2.cpp); only where the
// processor has them.
std::uint64_t maskBmi2(std::string_view body, std::size_t readable, char fs, segmentTally& s);

}  // namespace nimbrel
