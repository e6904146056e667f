// The flat open-addressing table under the per-message tables (the replacement
// memory and the memo of rewritten repetitions): one arena of bytes, cleared
// between messages without giving its storage back.
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scrub/keyed/hash.h"

namespace nimbrel {

// A key-to-bytes map whose entries are appended once and never changed, and stay
// in the order they were added.
class flatMap {
 public:
  struct entry {
    std::uint64_t hash;
    std::uint32_t keyOff, keyLen;
    std::uint32_t valOff, valLen;
    std::uint32_t tag;
  };

  // The value of `key` under `tag` (a key's namespace), or nothing.
  std::optional<std::string_view> find(std::string_view key, std::uint64_t hash, std::uint32_t tag = 0) const;
  // Adds `key` under `tag` with `value` unless it is there already; true when added.
  bool insert(std::string_view key, std::uint64_t hash, std::string_view value, std::uint32_t tag = 0);

  // One probe for a value that is made only when missing: the value of `key`
  // under `tag`, or nothing, and then `key` is added with an empty value, which
  // setLastValue gives it before any other call that adds.
  std::optional<std::string_view> findOrAdd(std::string_view key, std::uint64_t hash, std::uint32_t tag);
  // Sets the value of the entry that findOrAdd added last.
  void setLastValue(std::string_view value);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::string_view keyOf(const entry& e) const { return {arena_.data() + e.keyOff, e.keyLen}; }
  std::string_view valueOf(const entry& e) const { return {arena_.data() + e.valOff, e.valLen}; }
  const std::vector<entry>& entries() const { return entries_; }

  // Empties the map; its storage stays for the next message.
  void clear();

 private:
  // The slot of `key`: its entry's, or the free one where it would go.
  std::size_t slotOf(std::string_view key, std::uint64_t hash, std::uint32_t tag) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint32_t s = slots_[i];
      if (s == 0) return i;
      const entry& e = entries_[s - 1];
      if (e.hash == hash && e.tag == tag && keyOf(e) == key) return i;
    }
  }
  // Adds `key` with `value` in free slot `i`.
  void add(std::size_t i, std::string_view key, std::uint64_t hash, std::string_view value, std::uint32_t tag) {
    const std::uint32_t keyOff = put(key);
    const std::uint32_t valOff = put(value);
    entries_.push_back({hash, keyOff, static_cast<std::uint32_t>(key.size()), valOff,
                        static_cast<std::uint32_t>(value.size()), tag});
    slots_[i] = static_cast<std::uint32_t>(entries_.size());
  }
  // Appends `bytes` to the arena; returns where they begin.
  std::uint32_t put(std::string_view bytes) {
    assert(used_ + bytes.size() <= UINT32_MAX);  // offsets are 32 bits
    if (bytes.size() > arena_.size() - used_) growArena(bytes.size());
    const auto off = static_cast<std::uint32_t>(used_);
    copyShort(arena_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return off;
  }
  void growArena(std::size_t more);
  // Makes room for one more entry.
  void reserveOne() {
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  }
  void grow();

  std::vector<char> arena_;  // [0, used_) holds the entries' bytes; all of it is room
  std::size_t used_ = 0;
  std::vector<entry> entries_;
  std::vector<std::uint32_t> slots_;  // entry index + 1; 0: free
};

}  // namespace nimbrel
