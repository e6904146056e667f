// SplitMix64: one step of the generator behind every fake value and every
// temporary name. Fixed for good: the fake values of every salt depend on it.
#pragma once

#include <cstdint>

namespace nimbrel {

// Advances `state` and returns the next output.
inline std::uint64_t splitMix64(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace nimbrel
