#include "hl7/syntax.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace nimbrel {
namespace {

bool isUpperAscii(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool isDigitAscii(unsigned char c) { return c >= '0' && c <= '9'; }

// The end of a line (just after its terminator), given the first CR and the first
// LF at or after its start (the text's size where there is none): LF ends a line,
// and so does CR unless an LF follows it, which then ends the line with it.
std::size_t lineEndOf(std::size_t size, std::size_t cr, std::size_t lf) {
  if (lf < cr) return lf + 1;
  if (cr == size) return size;
  return cr + 1 == lf && lf < size ? lf + 1 : cr + 1;
}

bool isMark(std::string_view s, std::size_t i) {
  return s.size() - i >= 3 && static_cast<unsigned char>(s[i]) == 0xEF &&
         static_cast<unsigned char>(s[i + 1]) == 0xBB && static_cast<unsigned char>(s[i + 2]) == 0xBF;
}

}  // namespace

std::size_t leadingRun(std::string_view seg) {
  std::size_t i = 0;
  while (i < seg.size()) {
    if (static_cast<unsigned char>(seg[i]) <= 0x20) {
      ++i;
    } else if (isMark(seg, i)) {
      i += 3;
    } else {
      break;
    }
  }
  return i;
}

delimiters readDelimiters(std::string_view header) {
  delimiters d;
  if (header.size() < 4 || header.substr(0, 3) != "MSH") return d;
  // A header whose fourth byte could never be a separator keeps every default, so
  // that its segments still split on "|" instead of passing through untouched.
  if (!isSeparatorByte(static_cast<unsigned char>(header[3]))) return d;
  d.fs = header[3];
  // The encoding characters end at the line's end too: a line break is never a separator.
  const char stops[] = {d.fs, '\r', '\n'};
  std::string_view enc = header.substr(4);
  enc = enc.substr(0, enc.find_first_of(std::string_view(stops, sizeof stops)));
  char* const seps[] = {&d.comp, &d.rep, &d.esc, &d.sub};
  for (std::size_t i = 0; i < enc.size() && i < 4; ++i) *seps[i] = enc[i];
  return d;
}

void appendEscaped(std::string_view s, const delimiters& d, std::string& out) {
  const std::pair<char, char> escapes[] = {{d.fs, 'F'}, {d.comp, 'S'}, {d.rep, 'R'}, {d.sub, 'T'}, {d.esc, 'E'}};
  for (char c : s) {
    const auto* e = std::find_if(std::begin(escapes), std::end(escapes), [c](const auto& x) { return x.first == c; });
    if (e == std::end(escapes)) {
      out.push_back(c);
      continue;
    }
    out.push_back(d.esc);
    out.push_back(e->second);
    out.push_back(d.esc);
  }
}

segStartResult segStart(std::string_view line, char fs) {
  // Most lines have no leading run: a first byte above 0x20 that starts no mark.
  const bool bare = !line.empty() && static_cast<unsigned char>(line[0]) > 0x20 && static_cast<unsigned char>(line[0]) != 0xEF;
  const std::string_view rest = bare ? line : line.substr(leadingRun(line));
  if (rest.size() < 4) return {fs, false};
  const auto* b = reinterpret_cast<const unsigned char*>(rest.data());
  if (!isUpperAscii(b[0])) return {fs, false};
  if (!(isUpperAscii(b[1]) || isDigitAscii(b[1])) || !(isUpperAscii(b[2]) || isDigitAscii(b[2])))
    return {fs, false};
  if (rest.substr(0, 3) == "MSH" && isSeparatorByte(b[3])) return {rest[3], true};
  return {fs, rest[3] == fs};
}

segmentCursor::segmentCursor(std::string_view in) : in_(in), cr_(nextOf('\r', 0)), lf_(nextOf('\n', 0)) {}

std::size_t segmentCursor::nextOf(char c, std::size_t from) const {
  const void* p = std::memchr(in_.data() + from, c, in_.size() - from);
  return p == nullptr ? in_.size() : static_cast<std::size_t>(static_cast<const char*>(p) - in_.data());
}

// The end of the line that starts at `from` (just after its terminator). The next
// CR and the next LF are remembered, so each byte is scanned once for each.
std::size_t segmentCursor::lineEnd(std::size_t from) {
  if (cr_ < from) cr_ = nextOf('\r', from);
  if (lf_ < from) lf_ = nextOf('\n', from);
  return lineEndOf(in_.size(), cr_, lf_);
}

bool segmentCursor::next(std::string_view& seg) {
  if (pos_ == in_.size()) return false;
  const std::size_t begin = pos_;
  // The first line belongs to this segment: it starts one, or it is the first
  // line of the buffer, which is a segment whatever it holds. The last call has
  // looked at it already unless this is the first.
  const bool seen = begin == ahead_;
  std::size_t end = seen ? aheadEnd_ : lineEnd(begin);
  const segStartResult first = seen ? aheadStart_ : segStart(in_.substr(begin, end - begin), fs_);
  if (first.start) fs_ = first.fs;
  while (end < in_.size()) {
    const std::size_t next = lineEnd(end);
    const segStartResult r = startsSegment(end, next);
    if (r.start) {
      ahead_ = end;
      aheadEnd_ = next;
      aheadStart_ = r;  // under the separator that the next call starts with
      break;
    }
    end = next;  // a continuation line
  }
  pos_ = end;
  seg = std::string_view(in_.data() + begin, end - begin);
  return true;
}

segStartResult segmentCursor::startsSegment(std::size_t from, std::size_t to) const {
  // Most lines are "ID" and the field separator, an id no MSH: settled here.
  const auto* b = reinterpret_cast<const unsigned char*>(in_.data() + from);
  if (to - from >= 4 && isUpperAscii(b[0]) && (isUpperAscii(b[1]) || isDigitAscii(b[1])) &&
      (isUpperAscii(b[2]) || isDigitAscii(b[2])) && b[3] == static_cast<unsigned char>(fs_) &&
      !(b[0] == 'M' && b[1] == 'S' && b[2] == 'H'))
    return {fs_, true};
  return segStart(std::string_view(in_.data() + from, to - from), fs_);
}

void lowerForgedStarts(std::span<char> seg, char fs) {
  const std::string_view s(seg.data(), seg.size());
  const auto firstOf = [&](char c, std::size_t from) { return std::min(s.find(c, from), s.size()); };
  std::size_t cr = firstOf('\r', 0), lf = firstOf('\n', 0);
  for (std::size_t pos = lineEndOf(s.size(), cr, lf); pos < s.size();) {
    if (cr < pos) cr = firstOf('\r', pos);
    if (lf < pos) lf = firstOf('\n', pos);
    const std::size_t end = lineEndOf(s.size(), cr, lf);
    const std::string_view line = s.substr(pos, end - pos);
    if (segStart(line, fs).start) seg[pos + leadingRun(line)] += 'a' - 'A';
    pos = end;
  }
}

namespace {

// Where the line of the "MSH" at `q` begins, when it is an MSH segment start
// whose fourth byte is present; npos otherwise.
std::size_t mshLineStart(std::string_view buf, std::size_t q) {
  if (buf[q + 1] != 'S' || buf[q + 2] != 'H' || !isSeparatorByte(static_cast<unsigned char>(buf[q + 3])))
    return std::string_view::npos;
  // Back over the leading run to a line start. The run's two kinds of piece
  // share no byte, so read backwards they tile it as they do forwards.
  std::size_t b = q;
  for (;;) {
    const auto c = b == 0 ? '\n' : static_cast<unsigned char>(buf[b - 1]);
    if (c == '\r' || c == '\n') return b;
    if (c <= 0x20) {
      --b;
    } else if (b >= 3 && isMark(buf, b - 3)) {
      b -= 3;
    } else {
      return std::string_view::npos;
    }
  }
}

}  // namespace

std::size_t nextMshLine(std::string_view buf, std::size_t& from) {
  for (std::size_t q = from; q + 3 < buf.size(); ++q) {
    // memchr is vectorised where memmem, for a needle this short, is not.
    const void* hit = std::memchr(buf.data() + q, 'M', buf.size() - 3 - q);
    if (hit == nullptr) return std::string_view::npos;
    q = static_cast<std::size_t>(static_cast<const char*>(hit) - buf.data());
    if (const std::size_t b = mshLineStart(buf, q); b != std::string_view::npos) {
      from = q + 3;
      return b;
    }
  }
  return std::string_view::npos;
}

std::size_t lastMshLine(std::string_view buf, std::size_t& from) {
  // Hits cannot overlap (the fourth byte of one is no 'M'), so the last hit of
  // the forward search is the last place that qualifies.
  for (std::size_t end = buf.size() < 3 ? 0 : buf.size() - 3; end > from;) {
    const void* hit = memrchr(buf.data() + from, 'M', end - from);
    if (hit == nullptr) return std::string_view::npos;
    const auto q = static_cast<std::size_t>(static_cast<const char*>(hit) - buf.data());
    if (const std::size_t b = mshLineStart(buf, q); b != std::string_view::npos) {
      from = q + 3;
      return b;
    }
    end = q;
  }
  return std::string_view::npos;
}

}  // namespace nimbrel
