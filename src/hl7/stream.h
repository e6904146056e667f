// Cutting a buffer into segments.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel {

// Finds line ends with memchr, remembering the next CR and the next LF so that
// each byte is scanned once for each.
class lineCutter {
 public:
  explicit lineCutter(std::string_view s) : s_(s), cr_(next('\r', 0)), lf_(next('\n', 0)) {}

  // The end of the line that starts at `from` (just after its terminator).
  std::size_t end(std::size_t from) {
    if (cr_ < from) cr_ = next('\r', from);
    if (lf_ < from) lf_ = next('\n', from);
    if (lf_ < cr_) return lf_ + 1;
    if (cr_ == s_.size()) return s_.size();
    return cr_ + 1 == lf_ ? lf_ + 1 : cr_ + 1;
  }

 private:
  std::size_t next(char c, std::size_t from) const {
    const void* p = std::memchr(s_.data() + from, c, s_.size() - from);
    return p == nullptr ? s_.size() : static_cast<std::size_t>(static_cast<const char*>(p) - s_.data());
  }

  std::string_view s_;
  std::size_t cr_;  // the first CR at or after the last line start, or size
  std::size_t lf_;
};

// Whether `line` begins a segment under the current field separator `fs`, and the
// separator to use from then on (an MSH line sets it).
struct segStartResult {
  char fs;
  bool start;
};
segStartResult segStart(std::string_view line, char fs);

// A segment is a segment-start line with its terminator plus any continuation
// lines; the first element may be a non-segment line. Views into `in`, which they
// cover exactly, in order.
std::vector<std::string_view> splitSegments(std::string_view in);

// A rewritten segment must cut into lines exactly as its input did: every line of
// `seg` after its first that now reads as a segment start under `fs` gets its
// first byte after the leading run (a capital letter, by that test) in lower case.
void lowerForgedStarts(std::string& seg, char fs);

// Whether `b` may serve as the field separator of an MSH segment.
inline bool isSeparatorByte(unsigned char b) {
  const bool word = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_';
  return b >= 0x21 && b <= 0x7E && !word;
}

}  // namespace nimbrel
