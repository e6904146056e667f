// HL7 version 2 syntax: segment cutting, the leading run, the delimiters that an
// MSH segment declares and escape sequences. Depends on nothing but the standard
// library; knows nothing about which fields mean what.
#pragma once

#include <array>
#include <cstddef>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace nimbrel {

// The five delimiters of one message.
struct delimiters {
  char fs = '|';
  char comp = '^';
  char rep = '~';
  char esc = '\\';
  char sub = '&';

  // The four bytes a value is cut at (the escape character is none of them).
  std::array<char, 4> separators() const { return {fs, comp, rep, sub}; }
  // Whether `c` is one of them.
  bool separates(char c) const { return c == fs || c == comp || c == rep || c == sub; }
};

// The delimiters that `header` declares: an MSH segment from its "M" on (line
// end and continuation lines included), or any other text, which declares the
// defaults. A fourth byte that cannot be a separator keeps every default.
delimiters readDelimiters(std::string_view header);

// Whether `b` may serve as the field separator of an MSH segment.
inline bool isSeparatorByte(unsigned char b) {
  const bool word = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_';
  return b >= 0x21 && b <= 0x7E && !word;
}

// The length of the leading run of `seg`: bytes 0x00..0x20 and whole UTF-8
// byte-order marks, in any order.
std::size_t leadingRun(std::string_view seg);

// The leading run of a segment and the rest.
inline std::pair<std::string_view, std::string_view> splitPrefix(std::string_view seg) {
  const std::size_t n = leadingRun(seg);
  return {seg.substr(0, n), seg.substr(n)};
}

// The body of a segment that begins with a leading run of `lead` bytes: after the
// run, before its line end (the control bytes that end it).
inline std::string_view segmentBody(std::string_view seg, std::size_t lead) {
  std::size_t end = seg.size();
  while (end > lead && static_cast<unsigned char>(seg[end - 1]) < 0x20) --end;
  return seg.substr(lead, end - lead);
}

// Whether `line` begins a segment under the current field separator `fs`, and the
// separator to use from then on (an MSH line sets it).
struct segStartResult {
  char fs;
  bool start;
};
segStartResult segStart(std::string_view line, char fs);

// Cuts a buffer into segments, one at a time: a segment is a segment-start line
// with its terminator plus any continuation lines; the first may be a line that
// starts no segment. The segments are views into the buffer, cover it exactly and
// come in order. Holds no allocation.
class segmentCursor {
 public:
  explicit segmentCursor(std::string_view in);

  // The next segment into `seg`; false at the end of the buffer.
  bool next(std::string_view& seg);

 private:
  std::size_t lineEnd(std::size_t from);
  std::size_t nextOf(char c, std::size_t from) const;
  // segStart of in_[from, to) under fs_.
  segStartResult startsSegment(std::size_t from, std::size_t to) const;

  std::string_view in_;
  std::size_t pos_ = 0;  // start of the next segment
  char fs_ = '|';
  std::size_t cr_;  // the first CR at or after the last line start, or size
  std::size_t lf_;
  // The line that ended the last segment, its end and how it starts one: the
  // next segment's first line, looked at once.
  std::size_t ahead_ = std::string_view::npos;
  std::size_t aheadEnd_ = 0;
  segStartResult aheadStart_{};
};

// A rewritten segment must cut into lines exactly as its input did: every line of
// `seg` after its first that now reads as a segment start under `fs` gets its
// first byte after the leading run (a capital letter, by that test) in lower case.
void lowerForgedStarts(std::span<char> seg, char fs);

// Where a buffer may be cut so that what follows is processed on its own: the
// start of the first line that is an MSH segment start and whose "MSH" lies at or
// after `from`, with its fourth byte present; npos when `buf` holds none yet. On
// success `from` moves past that "MSH", so that calls in a row find each in turn.
std::size_t nextMshLine(std::string_view buf, std::size_t& from);

// The same for the last such line: what calls of nextMshLine in a row from `from`
// would find last, found from the end of `buf`; `from` moves as after that call.
std::size_t lastMshLine(std::string_view buf, std::size_t& from);

// Appends `s` with every byte that is one of `d`'s separators written as its
// HL7 escape sequence (\F\, \S\, \R\, \T\, \E\, in `d`'s escape character); a
// byte serving as two separators gets the first one's letter, in that order.
void appendEscaped(std::string_view s, const delimiters& d, std::string& out);

// An HL7 explicit null: two double quotes.
inline bool isHl7Null(std::string_view s) { return s == "\"\""; }

// The first `c` at or after `from`, or npos. Pieces of HL7 are short, so sixteen
// bytes are compared at a time inline, where memchr's set-up would cost more.
inline std::size_t findByte(std::string_view s, char c, std::size_t from) {
  const char* const p = s.data();
  std::size_t i = from;
#ifdef __SSE2__
  const __m128i needle = _mm_set1_epi8(c);
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, needle)));
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(hits));
  }
#endif
  for (; i < s.size(); ++i)
    if (p[i] == c) return i;
  return std::string_view::npos;
}

// Walks a value byte by byte and tells which bytes are plain text: neither the
// escape character nor inside an escape sequence. A byte of 0x80 or above never
// counts as the escape character, so such a declared one recognises no sequence.
class escapeScanner {
 public:
  explicit escapeScanner(char esc) : esc_(esc), active_(static_cast<unsigned char>(esc) < 0x80) {}

  // Takes the next byte; true when it is plain text.
  bool plain(char c) {
    if (active_ && c == esc_) {
      inside_ = !inside_;
      return false;
    }
    return !inside_;
  }

 private:
  char esc_;
  bool active_;
  bool inside_ = false;
};

}  // namespace nimbrel
