// Walking the fields of a segment body left to right, each found once: the
// segment walks ask for fields by number as they go, so no walk cuts the same
// bytes twice and no field costs any storage.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "hl7/syntax.h"

namespace nimbrel {

// The bytes [begin, end) of one field of a body.
struct fieldSpan {
  std::size_t begin = 0, end = 0;
};

// Fields of `body` cut at `fs`, numbered as HL7 numbers them: field 0 is the
// segment id, field n the text after the n-th separator (for MSH, whose first
// separator is MSH-1 itself, field n is MSH-(n+1)).
class fieldCursor {
 public:
  fieldCursor(std::string_view body, char fs)
      : body_(body), fs_(fs), idEnd_(std::min(findByte(body, fs, 0), body.size())), end_(idEnd_) {}

  // Whether the body has a field after the segment id at all.
  bool hasFields() const { return idEnd_ < body_.size(); }
  // The segment id: field 0.
  std::string_view id() const { return body_.substr(0, idEnd_); }

  // Moves to field `n`, which is not before the current one; false when the body
  // has fewer fields (the cursor then stays at its last field).
  bool seek(std::size_t n) {
    while (number_ < n) {
      if (end_ == body_.size()) return false;
      begin_ = end_ + 1;
      end_ = std::min(findByte(body_, fs_, begin_), body_.size());
      ++number_;
    }
    return true;
  }
  // The next field, or false after the last one.
  bool next() { return seek(number_ + 1); }

  std::size_t number() const { return number_; }
  fieldSpan span() const { return {begin_, end_}; }
  // Whether the current field is the body's last.
  bool last() const { return end_ == body_.size(); }

 private:
  std::string_view body_;
  char fs_;
  std::size_t idEnd_;
  std::size_t number_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_;  // the separator after the current field, or the body's size
};

}  // namespace nimbrel
