// The replacement memory of one message: what each recorded value was replaced
// by, for free text to repeat wherever the value recurs; and, where the rules
// ask for it, what earlier messages of the same input recorded.
#pragma once

#include <bitset>
#include <optional>
#include <string>
#include <string_view>

#include "scrub/text/names.h"
#include "scrub/walk/flatmap.h"

namespace nimbrel {

// The replacement memory of one message: trimmed, upper-cased replaced value ->
// its replacement, the first record of a value winning.
class replacementMemory {
 public:
  // The most entries that earlier messages leave for the next (see nextMessage).
  static constexpr std::size_t kCarried = 128;

  // Records `replacement` for `value` unless the key (trimmed, upper-cased value)
  // is shorter than `minLen` bytes or recorded already.
  void note(std::string_view value, std::string_view replacement, std::size_t minLen);
  // Records `replacement` under `key`, which is trimmed and upper-cased already.
  void add(std::string_view key, std::string_view replacement);
  // Records `replacement` for `value` apart: a value too short to be replaced
  // wherever it recurs as a word (a family name of one or two letters), which
  // only findGuarded finds, and never the matcher.
  void noteGuarded(std::string_view value, std::string_view replacement);
  // Records the digits that end `value` after the letters and zeros that lead it
  // ("AC00123456": "123456", "0012345": "12345"), with as many last bytes of
  // `replacement`, when `value` is such an identifier, at least `minLen` digits
  // remain, and the replacement is as long as the value.
  void noteTail(std::string_view value, std::string_view replacement, std::size_t minLen);

  // The replacement recorded under `key` (trimmed and upper-cased), or nothing:
  // this message's record, else an earlier message's.
  std::optional<std::string_view> find(std::string_view key) const;
  // The replacement that noteGuarded recorded under `key`, or nothing.
  std::optional<std::string_view> findGuarded(std::string_view key) const;
  // Where `key` is recorded (see nameFinder::recordedIn): this message's records
  // first, then earlier messages'.
  nameFinder::recordedIn whereIs(std::string_view key) const;
  // Indexes the shapes (length, first and last byte) of every key recorded so
  // far, for mayHold; a record added later is not in the index.
  void indexShapes();
  // False when no key that indexShapes saw can be `key`: most words of a text
  // are turned away without hashing them.
  bool mayHold(std::string_view key) const { return shapes_[shapeOf(key)]; }

  // This message's records (those of noteGuarded included).
  std::size_t size() const { return map_.size(); }
  // Whether neither this message nor an earlier one recorded anything.
  bool empty() const { return map_.empty() && earlier_.empty(); }
  const flatMap& map() const { return map_; }
  // What earlier messages recorded (see nextMessage).
  const flatMap& earlier() const { return earlier_; }
  // The tag of noteGuarded's records in map() and earlier().
  static constexpr std::uint32_t kGuarded = 1;

  // Ends a message. With `carry`, its records of names (keys of letters, spaces,
  // hyphens and apostrophes) stay for the messages after it, at most kCarried of
  // all earlier messages' (when more would be kept, those of the messages before
  // this one are forgotten); otherwise all are forgotten.
  void nextMessage(bool carry);
  // Forgets everything, the earlier messages' records too: a new input.
  void clear();

 private:
  static std::size_t shapeOf(std::string_view key) {
    return key.empty() ? 0
                       : (key.size() * 0x9E37U ^ static_cast<unsigned char>(key.front()) * 0x85EBU ^
                          static_cast<unsigned char>(key.back())) &
                             (kShapes - 1);
  }
  static constexpr std::size_t kShapes = 4096;

  flatMap map_;
  flatMap earlier_;
  std::bitset<kShapes> shapes_;
  std::string keyScratch_;  // where a key that differs from its value is built, call after call
};

}  // namespace nimbrel
