#include "scrub/walk/process.h"

#include <algorithm>
#include <cassert>

#include "scrub/keyed/calendar.h"
#include "scrub/report/tally.h"

namespace nimbrel {
namespace {

// Counts `seg` of the input `in`.
segmentTally& count(tally& t, std::string_view in, std::string_view seg, std::size_t lead, char fs) {
  const std::string_view body = segmentBody(seg, lead);
  return t.countSegment(body, static_cast<std::size_t>(in.data() + in.size() - body.data()), fs);
}

#ifndef NDEBUG
// Where a piece after an input's first must begin.
bool startsWithMshLine(std::string_view in) {
  std::size_t from = 0;
  return nextMshLine(in, from) == 0;
}
#endif

}  // namespace

void engine::reset() {
  found_ = false;
  midInput_ = false;
  held_.clear();
  m_.repl.clear();  // a new input: no earlier message's records
  m_.permuted = {};  // nor the counts of a call that failed midway
}

std::string_view engine::textOf(std::string_view in, const edit& e) const {
  switch (e.where) {
    case source::firstPass: return std::string_view(first_).substr(e.at, e.n);
    case source::secondPass: return std::string_view(second_).substr(e.at, e.n);
    case source::input: break;
  }
  return in.substr(e.off, e.len);
}

void engine::put(std::string_view bytes, sink& out) {
  if (bytes.empty()) return;
  if (!found_) {
    held_.append(bytes);
    return;
  }
  if (!held_.empty()) {
    out.write(held_);
    held_.clear();
  }
  out.write(bytes);
}

void engine::close(std::string_view in, std::size_t upTo, sink& out) {
  // An empty memory leaves every free text as it is (unless patterns are looked
  // for): no second pass then.
  if (!m_.repl.empty() || m_.settings->rules->textPatterns || m_.settings->rules->textNames) {
    for (const queued& q : queue_) {
      edit& e = edits_[q.edit];
      const std::string_view seg = textOf(in, e);
      segmentTally* const counts =
          counts_ == nullptr ? nullptr : &counts_->seg(packedSegmentId(segmentBody(seg, leadingRun(seg)), m_.sep.fs));
      const std::size_t at = second_.size();
      if (m_.rewriteSegment(seg, q.rules, pass::second, counts, second_))
        e = {e.off, e.len, source::secondPass, at, second_.size() - at};
    }
  }
  std::size_t pos = emitted_;
  for (const edit& e : edits_) {
    if (e.where == source::input) continue;
    put(in.substr(pos, e.off - pos), out);
    put(textOf(in, e), out);
    pos = e.off + e.len;
  }
  put(in.substr(pos, upTo - pos), out);
  emitted_ = upTo;
  edits_.clear();
  queue_.clear();
  first_.clear();
  second_.clear();
}

namespace {

// The first identifier of a CX field with its assigning authority (components 1
// and 4 of the first repetition), or empty.
std::string patientKey(std::string_view f, const delimiters& sep) {
  const std::string_view r = f.substr(0, f.find(sep.rep));
  const std::size_t c1 = r.find(sep.comp);
  const std::string_view id = r.substr(0, c1);
  if (id.empty() || isHl7Null(id)) return {};
  std::string key(id);
  std::string_view rest = c1 == std::string_view::npos ? std::string_view() : r.substr(c1 + 1);
  for (int i = 0; i < 2 && !rest.empty(); ++i) rest = rest.substr(std::min(rest.size(), rest.find(sep.comp) + 1));
  key.push_back('\0');
  key.append(rest.substr(0, rest.find(sep.comp)));
  return key;
}

// The patient of the message that `in` begins with (its MSH segment first): from
// PID-3, else PID-2, else PID-4; empty when there is no PID or none of them.
std::string patientOf(std::string_view in) {
  segmentCursor segs(in);
  std::string_view seg;
  if (!segs.next(seg)) return {};
  const delimiters sep = readDelimiters(seg.substr(leadingRun(seg)));
  while (segs.next(seg)) {
    const std::string_view body = seg.substr(leadingRun(seg));
    if (body.substr(0, 3) == "MSH") return {};
    if (body.size() < 4 || body.substr(0, 3) != "PID" || body[3] != sep.fs) continue;
    std::string_view fields[5];
    std::string_view rest = body.substr(4);
    for (std::string_view& f : fields) {
      const std::size_t at = rest.find(sep.fs);
      f = rest.substr(0, at);
      rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    }
    // fields[k] is PID-(k+1); the last may run on to the line's end.
    const auto trimmed = [](std::string_view f) {
      while (!f.empty() && static_cast<unsigned char>(f.back()) < 0x20) f.remove_suffix(1);
      return f;
    };
    for (int n : {3, 2, 4})
      if (std::string key = patientKey(trimmed(fields[n - 1]), sep); !key.empty()) return key;
    return {};
  }
  return {};
}

// The year of MSH-7 when its first component begins with four digits, or -1.
int messageYearOf(std::string_view header, char fs) {
  std::size_t at = 0;
  for (int i = 0; i < 6 && at != std::string_view::npos; ++i) at = header.find(fs, at + 1);
  if (at == std::string_view::npos) return -1;
  return readYear(header.substr(at + 1, 4));
}

}  // namespace

void engine::run(const scrubber& s, std::string_view in, sink& out) {
  assert(!midInput_ || in.empty() || startsWithMshLine(in));  // messages never span two calls
  midInput_ = true;
  m_.settings = &s;
  const ruleSet& rs = *s.rules;
  emitted_ = 0;
  edits_.clear();
  queue_.clear();
  first_.clear();
  second_.clear();
  bool open = false;  // a message is current
  bool headless = false;  // the input began with segments before any MSH
  tally* const t = counts_;
  segmentCursor segs(in);
  for (std::string_view seg; segs.next(seg);) {
    const std::size_t lead = leadingRun(seg);
    if (seg.size() - lead < 3) continue;
    const std::size_t off = static_cast<std::size_t>(seg.data() - in.data());
    const std::string_view id = seg.substr(lead, 3);
    if (id == "MSH") {
      if (open) close(in, off, out);
      m_.open(seg.substr(lead));  // never rewritten itself but by a rule for MSH-7
      open = true;
      found_ = true;
      segmentTally* const counts = t == nullptr ? nullptr : &count(*t, in, seg, lead, m_.sep.fs);
      if (t != nullptr) ++t->messages;
      if (!rs.isBuiltIn()) openCustom(s, in, off, seg, counts);
      continue;
    }
    if (!open) {
      m_.open({});
      open = true;
      headless = !found_;
    }
    segmentTally* const counts = t == nullptr ? nullptr : &count(*t, in, seg, lead, m_.sep.fs);
    const segmentRules* r = rs.find(id);
    // An unlisted id leaves field 0 unlisted too: only allFields (and the search
    // for dates in fields no rule claims) rewrites anything there.
    if (r != nullptr) {
      if (counts != nullptr && !counts->listed) counts->list(*r);
      if (t != nullptr && headless && !found_) ++t->messages;  // a message without its MSH
      found_ = true;
    }
    // A segment no rule lists is read for free text with -all-fields, and under
    // rules that read unknown segments when the standard defines no such one.
    const bool asText = s.allFields || (r == nullptr && rs.readsAsText(id, r));
    if (r == nullptr && !asText && !rs.dateComponents) continue;
    const std::size_t at = first_.size();
    const bool rewritten = ((r != nullptr && r->hasOther) || rs.dateComponents) &&
                           m_.rewriteSegment(seg, r, pass::first, counts, first_);
    if (rewritten) edits_.push_back({off, seg.size(), source::firstPass, at, first_.size() - at});
    if (asText || (r != nullptr && r->hasText)) {
      if (!rewritten) edits_.push_back({off, seg.size(), source::input, 0, 0});
      queue_.push_back({edits_.size() - 1, r});
    }
  }
  close(in, in.size(), out);
  takePermutedCounts(s);
  // A huge message leaves huge buffers; they are not worth keeping for the next.
  constexpr std::size_t kKeep = 8 << 20;
  if (first_.capacity() > kKeep) std::string().swap(first_);
  if (second_.capacity() > kKeep) std::string().swap(second_);
}

void engine::takePermutedCounts(const scrubber& s) {
  const msg::permutedCounts c = m_.permuted;
  if (c.values == 0) return;
  m_.permuted = {};
  if (counts_ != nullptr) {
    counts_->idsPermuted += c.values;
    counts_->smallShapes += c.small;
  }
  if (s.smallShapes != nullptr && c.small != 0) s.smallShapes->fetch_add(c.small, std::memory_order_relaxed);
}

void engine::openCustom(const scrubber& s, std::string_view in, std::size_t off, std::string_view seg,
                        segmentTally* counts) {
  const ruleSet& rs = *s.rules;
  m_.messageYear = messageYearOf(seg.substr(leadingRun(seg)), m_.sep.fs);
  m_.patientDays = 0;
  if (rs.dates == dateMode::patientShift) {
    const std::string key = patientOf(in.substr(off));
    if (!key.empty()) m_.patientDays = patientOffset(s.rng("patient", key).draw(730));
  }
  if (rs.msh() == nullptr) return;
  const std::size_t at = first_.size();
  if (m_.rewriteSegment(seg, rs.msh(), pass::first, counts, first_))
    edits_.push_back({off, seg.size(), source::firstPass, at, first_.size() - at});
}

bool engine::finish(sink& out) {
  const bool ok = found_;
  if (ok && !held_.empty()) out.write(held_);
  reset();
  return ok;
}

void streamCutter::feed(const scrubber& s, std::string_view bytes, sink& out) {
  // The whole messages of `bytes` are run where they lie: only the messages open
  // at either end are copied. That needs the first MSH line of `bytes` to show
  // itself as one without what is held: a line end before it in `bytes`, or the
  // start of the input (what is held before it may hold more messages: a run
  // takes any number). Otherwise everything goes through the held buffer.
  std::size_t from = 0;
  const std::size_t first = nextMshLine(bytes, from);
  if (first != std::string_view::npos && (first > 0 || pending_.empty())) {
    if (!pending_.empty()) {
      pending_.append(bytes.substr(0, first));
      e_.run(s, pending_, out);
    } else if (first > 0) {
      e_.run(s, bytes.substr(0, first), out);
    }
    const std::size_t later = lastMshLine(bytes, from);
    const std::size_t last = later == std::string_view::npos ? first : later;
    if (last > first) e_.run(s, bytes.substr(first, last - first), out);
    pending_.assign(bytes.substr(last));
    scan_ = pending_.size() >= 3 ? pending_.size() - 3 : 0;
    return;
  }
  pending_.append(bytes);
  // Everything before the last MSH line start is whole messages.
  const std::size_t lastLine = lastMshLine(pending_, scan_);
  const std::size_t cut = lastLine == std::string_view::npos ? 0 : lastLine;
  if (pending_.size() >= 3 && scan_ < pending_.size() - 3) scan_ = pending_.size() - 3;
  if (cut == 0) return;
  e_.run(s, std::string_view(pending_).substr(0, cut), out);
  pending_.erase(0, cut);
  scan_ -= cut;
}

bool streamCutter::finish(const scrubber& s, sink& out) {
  if (!pending_.empty() || !e_.found()) e_.run(s, pending_, out);
  pending_.clear();
  scan_ = 0;
  return e_.finish(out);
}

}  // namespace nimbrel
