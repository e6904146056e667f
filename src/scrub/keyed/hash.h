// One hash for the engine's open-addressing tables: eight bytes at a time, since
// keys (tags, names, identifiers) are short.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace nimbrel {

inline std::uint64_t hashBytes(std::string_view key, std::uint64_t seed = 0) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ key.size() ^ seed;
  std::size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, key.data() + i, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 31;
  }
  std::uint64_t w = 0;
  std::memcpy(&w, key.data() + i, key.size() - i);
  h = (h ^ w) * 0x94D049BB133111EBULL;
  return h ^ (h >> 29);
}

}  // namespace nimbrel
