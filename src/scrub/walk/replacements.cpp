// The replacement memory: recording, looking up, and carrying records from one
// message to the next.
#include "scrub/walk/replacements.h"

#include <cassert>
#include <initializer_list>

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

void replacementMemory::noteGuarded(std::string_view value, std::string_view replacement) {
  const std::string_view key = keyOf(value, keyScratch_);
  if (!key.empty()) map_.insert(key, hashBytes(key), trim(replacement), kGuarded);
}

void replacementMemory::noteTail(std::string_view value, std::string_view replacement, std::size_t minLen) {
  value = trim(value);
  replacement = trim(replacement);
  if (value.size() != replacement.size()) return;
  std::size_t lead = 0;
  while (lead < value.size() && ((value[lead] | 0x20) >= 'a' && (value[lead] | 0x20) <= 'z')) ++lead;
  while (lead < value.size() && value[lead] == '0') ++lead;
  if (lead == 0 || value.size() - lead < minLen) return;
  for (std::size_t i = lead; i < value.size(); ++i)
    if (value[i] < '0' || value[i] > '9') return;
  const std::string_view tail = value.substr(lead);
  map_.insert(tail, hashBytes(tail), replacement.substr(lead));
}

std::optional<std::string_view> replacementMemory::find(std::string_view key) const {
  const std::uint64_t h = hashBytes(key);
  if (auto r = map_.find(key, h)) return r;
  return earlier_.empty() ? std::nullopt : earlier_.find(key, h);
}

std::optional<std::string_view> replacementMemory::findGuarded(std::string_view key) const {
  const std::uint64_t h = hashBytes(key);
  if (auto r = map_.find(key, h, kGuarded)) return r;
  return earlier_.empty() ? std::nullopt : earlier_.find(key, h, kGuarded);
}

namespace {

// Whether `key` reads as a name: letters (any beyond ASCII), spaces, hyphens and
// apostrophes only.
bool nameLike(std::string_view key) {
  for (const char c : key)
    if (!((c >= 'A' && c <= 'Z') || c == ' ' || c == '-' || c == '\'' || static_cast<unsigned char>(c) >= 0x80))
      return false;
  return true;
}

}  // namespace

nameFinder::recordedIn replacementMemory::whereIs(std::string_view key) const {
  using place = nameFinder::recordedIn;
  const std::uint64_t h = hashBytes(key);
  if (map_.find(key, h)) return place::matched;
  if (map_.find(key, h, kGuarded)) return place::guarded;
  if (earlier_.empty()) return place::nowhere;
  if (earlier_.find(key, h)) return place::earlier;
  return earlier_.find(key, h, kGuarded) ? place::guarded : place::nowhere;
}

void replacementMemory::indexShapes() {
  shapes_.reset();
  for (const flatMap* m : {&map_, &earlier_})
    for (const flatMap::entry& e : m->entries()) shapes_.set(shapeOf(m->keyOf(e)));
}

void replacementMemory::nextMessage(bool carry) {
  if (carry && !map_.empty()) {
    // Names only: they are what later messages' notes repeat without a field
    // of their own; each carried key makes every later message's matcher larger.
    if (earlier_.size() + map_.size() > kCarried) earlier_.clear();
    for (const flatMap::entry& e : map_.entries()) {
      if (earlier_.size() == kCarried) break;
      if (nameLike(map_.keyOf(e))) earlier_.insert(map_.keyOf(e), e.hash, map_.valueOf(e), e.tag);
    }
  } else if (!carry) {
    earlier_.clear();
  }
  map_.clear();
}

void replacementMemory::clear() {
  map_.clear();
  earlier_.clear();
}

}  // namespace nimbrel
