// Cutting a buffer into segments.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel {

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

// Whether `b` may serve as the field separator of an MSH segment.
inline bool isSeparatorByte(unsigned char b) {
  const bool word = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_';
  return b >= 0x21 && b <= 0x7E && !word;
}

}  // namespace nimbrel
