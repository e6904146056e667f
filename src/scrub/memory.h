// The per-message tables: the replacement memory and the memo of rewritten
// repetitions. Both are flat open-addressing tables over one arena of bytes,
// cleared between messages without giving their storage back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::string_view keyOf(const entry& e) const { return std::string_view(arena_).substr(e.keyOff, e.keyLen); }
  std::string_view valueOf(const entry& e) const { return std::string_view(arena_).substr(e.valOff, e.valLen); }
  const std::vector<entry>& entries() const { return entries_; }

  // Empties the map; its storage stays for the next message.
  void clear();

 private:
  std::size_t slotOf(std::string_view key, std::uint64_t hash, std::uint32_t tag) const;
  void grow();

  std::string arena_;
  std::vector<entry> entries_;
  std::vector<std::uint32_t> slots_;  // entry index + 1; 0: free
};

// The replacement memory of one message: trimmed, upper-cased replaced value ->
// its replacement, the first record of a value winning.
class replacementMemory {
 public:
  // Records `replacement` for `value` unless the key (trimmed, upper-cased value)
  // is shorter than `minLen` bytes or recorded already.
  void note(std::string_view value, std::string_view replacement, std::size_t minLen);
  // Records `replacement` under `key`, which is trimmed and upper-cased already.
  void add(std::string_view key, std::string_view replacement);

  // The replacement recorded under `key` (trimmed and upper-cased), or nothing.
  std::optional<std::string_view> find(std::string_view key) const;

  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  const flatMap& map() const { return map_; }
  void clear() { map_.clear(); }

 private:
  flatMap map_;
};

}  // namespace nimbrel
