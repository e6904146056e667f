// The replacement memory of one message: what each recorded value was replaced
// by, for free text to repeat wherever the value recurs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "scrub/walk/flatmap.h"

namespace nimbrel {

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
  std::string keyScratch_;  // where a key that differs from its value is built, call after call
};

}  // namespace nimbrel
