// One hash for the engine's open-addressing tables, and the short loads under it:
// eight bytes at a time, since keys (tags, names, identifiers) are short.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace nimbrel {

// The engine's words are little-endian: loadTail's, and what copyWords stores.
static_assert(std::endian::native == std::endian::little);

// The `n` bytes at `p` (n < 8) as a little-endian word, zero above them: what
// memcpy into a zeroed word gives, without a call for a size only known at run
// time. Reads no byte outside [p, p + n).
inline std::uint64_t loadTail(const char* p, std::size_t n) {
  if (n >= 4) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    return lo | static_cast<std::uint64_t>(hi) << (8 * (n - 4));  // halves overlap where n < 8, byte on byte
  }
  if (n == 0) return 0;
  const auto b = [p](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
  return b(0) | b(n / 2) << (8 * (n / 2)) | b(n - 1) << (8 * (n - 1));
}

// Copies `s` to `dst` a word at a time. Writes up to 8 bytes past the copy (zeros),
// so `dst` needs that room.
inline void copyWords(char* dst, std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) std::memcpy(dst + i, s.data() + i, 8);
  const std::uint64_t w = loadTail(s.data() + i, s.size() - i);
  std::memcpy(dst + i, &w, 8);
}

// memcpy(dst, src, n) for ranges that do not overlap. Up to 32 bytes, the common
// case, it takes two overlapping moves of a fixed size and no call.
inline void copyShort(char* dst, const char* src, std::size_t n) {
  const auto twoMoves = [&](auto word) {
    decltype(word) head, tail;
    std::memcpy(&head, src, sizeof head);
    std::memcpy(&tail, src + n - sizeof tail, sizeof tail);
    std::memcpy(dst, &head, sizeof head);
    std::memcpy(dst + n - sizeof tail, &tail, sizeof tail);
  };
  struct bytes16 {
    char b[16];
  };
  if (n > 32) {
    std::memcpy(dst, src, n);
  } else if (n >= 16) {
    twoMoves(bytes16{});
  } else if (n >= 8) {
    twoMoves(std::uint64_t{});
  } else if (n >= 4) {
    twoMoves(std::uint32_t{});
  } else if (n > 0) {
    const char a = src[0], b = src[n / 2], c = src[n - 1];
    dst[0] = a;
    dst[n / 2] = b;
    dst[n - 1] = c;
  }
}

// Whether `s` holds byte `c`: a word at a time, where memchr's set-up would
// cost more than short values take.
inline bool holdsByte(std::string_view s, char c) {
  constexpr std::uint64_t kLow = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  const std::uint64_t pattern = kLow * static_cast<unsigned char>(c);
  // A zero byte of w ^ pattern is a `c`; a zero byte's high bit survives below.
  const auto zeroByte = [](std::uint64_t w) { return ((w - kLow) & ~w & kHigh) != 0; };
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (zeroByte(w ^ pattern)) return true;
  }
  const std::size_t n = s.size() - i;
  // The tail's missing bytes are made unlike `c`.
  const std::uint64_t pad = n == 0 ? ~std::uint64_t{0} : ~std::uint64_t{0} << (8 * n);
  return zeroByte((loadTail(s.data() + i, n) ^ pattern) | pad);
}

inline std::uint64_t hashBytes(std::string_view key, std::uint64_t seed = 0) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ key.size() ^ seed;
  std::size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, key.data() + i, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 31;
  }
  h = (h ^ loadTail(key.data() + i, key.size() - i)) * 0x94D049BB133111EBULL;
  return h ^ (h >> 29);
}

}  // namespace nimbrel
