#include "scrub/walk/replacements.h"

#include <cassert>

#include "scrub/keyed/hash.h"
#include "scrub/keyed/unicode.h"

namespace nimbrel {

void replacementMemory::note(std::string_view value, std::string_view replacement, std::size_t minLen) {
  const std::string_view key = keyOf(value, keyScratch_);
  if (key.size() < minLen) return;
  // The replacement is trimmed like the key: white space around a value (a line
  // break of a continuation line included) must not travel into free text.
  map_.insert(key, hashBytes(key), trim(replacement));
}

void replacementMemory::add(std::string_view key, std::string_view replacement) {
  assert(keyOf(key, keyScratch_) == key);
  map_.insert(key, hashBytes(key), replacement);
}

std::optional<std::string_view> replacementMemory::find(std::string_view key) const {
  return map_.find(key, hashBytes(key));
}

}  // namespace nimbrel
