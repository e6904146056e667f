// The keyed generator: SHA-256 of salt, tag and the trimmed, upper-cased value
// seeds a SplitMix64 stream. Fixed for good: changing it changes every fake value
// that a salt has ever produced.
#pragma once

#include <cassert>
#include <cstdint>
#include <string_view>

#include "base/splitmix.h"

namespace nimbrel {

// -Wpedantic rejects the spelling, not the type, which GCC and Clang provide.
__extension__ typedef unsigned __int128 uint128;

class generator {
 public:
  explicit generator(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() { return splitMix64(state_); }

  // Uniform in [0, n), n > 0: Lemire's nearly divisionless method.
  std::uint64_t draw(std::uint64_t n) {
    assert(n > 0);
    uint128 m = static_cast<uint128>(next()) * n;
    auto l = static_cast<std::uint64_t>(m);
    if (l < n) {
      const std::uint64_t t = (0 - n) % n;
      while (l < t) {
        m = static_cast<uint128>(next()) * n;
        l = static_cast<std::uint64_t>(m);
      }
    }
    return static_cast<std::uint64_t>(m >> 64);
  }

 private:
  std::uint64_t state_;
};

// First 8 bytes, big-endian, of SHA-256(salt 0x00 tag 0x00 upper(trim(value))).
std::uint64_t seedFor(std::string_view salt, std::string_view tag, std::string_view value);

}  // namespace nimbrel
