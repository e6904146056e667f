#include "hl7/stream.h"

#include <cstring>
#include <deque>
#include <optional>

#include "hl7/scrubber.h"
#include "scrub/unicode.h"

namespace nimbrel {
namespace {

bool isUpperAscii(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool isDigitAscii(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

segStartResult segStart(std::string_view line, char fs) {
  const std::string_view rest = splitPrefix(line).second;
  if (rest.size() < 4) return {fs, false};
  const auto* b = reinterpret_cast<const unsigned char*>(rest.data());
  if (!isUpperAscii(b[0])) return {fs, false};
  if (!(isUpperAscii(b[1]) || isDigitAscii(b[1])) || !(isUpperAscii(b[2]) || isDigitAscii(b[2])))
    return {fs, false};
  if (rest.substr(0, 3) == "MSH" && isSeparatorByte(b[3])) return {rest[3], true};
  return {fs, rest[3] == fs};
}

std::vector<std::string_view> splitSegments(std::string_view in) {
  std::vector<std::string_view> segs;
  char fs = '|';
  std::size_t segBegin = 0;  // start of the last segment in `segs`
  lineCutter lines(in);
  for (std::size_t pos = 0; pos < in.size();) {
    const std::size_t end = lines.end(pos);
    const segStartResult t = segStart(in.substr(pos, end - pos), fs);
    if (t.start || segs.empty()) {
      segs.push_back(in.substr(pos, end - pos));
      segBegin = pos;
      fs = t.fs;
    } else {
      // Continuation lines are adjacent to their segment, so the view just grows.
      segs.back() = in.substr(segBegin, end - segBegin);
    }
    pos = end;
  }
  return segs;
}

void lowerForgedStarts(std::string& seg, char fs) {
  lineCutter lines(seg);
  for (std::size_t pos = lines.end(0); pos < seg.size();) {
    const std::size_t end = lines.end(pos);
    const std::string_view line = std::string_view(seg).substr(pos, end - pos);
    if (segStart(line, fs).start) seg[pos + splitPrefix(line).first.size()] += 'a' - 'A';
    pos = end;
  }
}

msg scrubber::newMsg(std::string_view header) const {
  msg m;
  m.d = this;
  if (header.size() < 4 || header.substr(0, 3) != "MSH") return m;
  // A header whose fourth byte could never be a separator keeps every default, so
  // that its segments still split on "|" instead of passing through untouched.
  if (!isSeparatorByte(static_cast<unsigned char>(header[3]))) return m;
  m.fs = header[3];
  // The encoding characters end at the line's end too: a line break is never a separator.
  const char stops[] = {m.fs, '\r', '\n'};
  std::string_view enc = header.substr(4);
  enc = enc.substr(0, enc.find_first_of(std::string_view(stops, sizeof stops)));
  char* const seps[] = {&m.comp, &m.rep, &m.esc, &m.sub};
  for (std::size_t i = 0; i < enc.size() && i < 4; ++i) *seps[i] = enc[i];
  return m;
}

void msg::note(std::string_view value, std::string_view replacement, std::size_t minLen) {
  thread_local std::string key;  // most values are recorded already: build no string for them
  key.clear();
  appendUpper(key, trim(value));
  if (key.size() < minLen || repl.find(key) != repl.end()) return;
  // The replacement is trimmed like the key: white space around a value (a line
  // break of a continuation line included) must not travel into free text.
  repl.emplace(key, trim(replacement));
}

result scrubber::process(std::string_view in) const {
  // The segments, each a view into `in` until it is rewritten.
  std::vector<std::string_view> out = splitSegments(in);
  // Rewritten segments of the current message; a closed message's segments are
  // final, so they go to the result at once and their storage is freed. The
  // result then holds about the input's size, and little else is alive with it.
  std::deque<std::string> owned;
  result res;
  std::size_t flushed = 0;  // out[0, flushed) is in res.bytes
  auto flush = [&](std::size_t upTo) {
    if (res.bytes.empty()) res.bytes.reserve(in.size() + in.size() / 16 + 64);
    for (; flushed < upTo; ++flushed) res.bytes.append(out[flushed]);
    owned.clear();
  };

  std::optional<msg> cur;
  std::string scratch;
  auto rewrite = [&](std::size_t i, bool secondPass) {
    if (cur->rewriteSegment(out[i], secondPass, scratch)) out[i] = owned.emplace_back(scratch);
  };
  std::vector<std::size_t> queue;
  bool found = false;
  auto close = [&](std::size_t upTo) {
    for (std::size_t i : queue) rewrite(i, true);
    queue.clear();
    flush(upTo);
  };

  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::string_view rest = splitPrefix(out[i]).second;
    if (rest.size() < 3) continue;
    const std::string_view id = rest.substr(0, 3);
    if (id == "MSH") {
      if (cur) close(i);
      cur = newMsg(rest);
      found = true;
      continue;
    }
    if (!cur) cur = newMsg({});
    const segmentRules* r = rulesFor(id);
    if (r == nullptr) {
      // Field 0 cannot be a listed id either: only allFields has anything to rewrite.
      if (allFields) queue.push_back(i);
      continue;
    }
    if (r->hasOther) rewrite(i, false);
    found = true;
    if (r->hasText || allFields) queue.push_back(i);
  }
  // Found implies a message, whose closing flushed every segment.
  if (cur) close(out.size());
  if (!found) return {{}, std::string(errNoMessage)};
  return res;
}

}  // namespace nimbrel
