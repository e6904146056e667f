// The per-message open-addressing table: probing, adding, growing.
#include "scrub/walk/flatmap.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

namespace nimbrel {

std::optional<std::string_view> flatMap::find(std::string_view key, std::uint64_t hash, std::uint32_t tag) const {
  if (entries_.empty()) return std::nullopt;
  const std::uint32_t s = slots_[slotOf(key, hash, tag)];
  if (s == 0) return std::nullopt;
  return valueOf(entries_[s - 1]);
}

bool flatMap::insert(std::string_view key, std::uint64_t hash, std::string_view value, std::uint32_t tag) {
  reserveOne();
  const std::size_t i = slotOf(key, hash, tag);
  if (slots_[i] != 0) return false;
  add(i, key, hash, value, tag);
  return true;
}

std::optional<std::string_view> flatMap::findOrAdd(std::string_view key, std::uint64_t hash, std::uint32_t tag) {
  reserveOne();
  const std::size_t i = slotOf(key, hash, tag);
  if (const std::uint32_t s = slots_[i]; s != 0) return valueOf(entries_[s - 1]);
  add(i, key, hash, {}, tag);
  return std::nullopt;
}

void flatMap::setLastValue(std::string_view value) {
  assert(!entries_.empty() && entries_.back().valLen == 0 && entries_.back().valOff == used_);
  put(value);
  entries_.back().valLen = static_cast<std::uint32_t>(value.size());
}

void flatMap::growArena(std::size_t more) {
  arena_.resize(std::max(2 * arena_.size(), std::max<std::size_t>(used_ + more, 4096)));
}

void flatMap::grow() {
  slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    std::size_t i = entries_[k].hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(k + 1);
  }
}

void flatMap::clear() {
  if (entries_.empty()) return;
  used_ = 0;
  entries_.clear();
  std::fill(slots_.begin(), slots_.end(), 0);
}

}  // namespace nimbrel
