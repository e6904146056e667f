#include "scrub/walk/flatmap.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "scrub/keyed/hash.h"

namespace nimbrel {

std::size_t flatMap::slotOf(std::string_view key, std::uint64_t hash, std::uint32_t tag) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t s = slots_[i];
    if (s == 0) return i;
    const entry& e = entries_[s - 1];
    if (e.hash == hash && e.tag == tag && keyOf(e) == key) return i;
  }
}

std::optional<std::string_view> flatMap::find(std::string_view key, std::uint64_t hash, std::uint32_t tag) const {
  if (entries_.empty()) return std::nullopt;
  const std::uint32_t s = slots_[slotOf(key, hash, tag)];
  if (s == 0) return std::nullopt;
  return valueOf(entries_[s - 1]);
}

bool flatMap::insert(std::string_view key, std::uint64_t hash, std::string_view value, std::uint32_t tag) {
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  const std::size_t i = slotOf(key, hash, tag);
  if (slots_[i] != 0) return false;
  assert(arena_.size() + key.size() + value.size() <= UINT32_MAX);  // offsets are 32 bits
  const auto off = static_cast<std::uint32_t>(arena_.size());
  arena_.append(key).append(value);
  entries_.push_back({hash, off, static_cast<std::uint32_t>(key.size()), off + static_cast<std::uint32_t>(key.size()),
                      static_cast<std::uint32_t>(value.size()), tag});
  slots_[i] = static_cast<std::uint32_t>(entries_.size());
  return true;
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
  arena_.clear();
  entries_.clear();
  std::fill(slots_.begin(), slots_.end(), 0);
}

}  // namespace nimbrel
