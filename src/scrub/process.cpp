#include "scrub/process.h"

#include <cassert>

#include "scrub/tally.h"

namespace nimbrel {
namespace {

// Counts `seg`, which begins with a leading run of `lead` bytes, of the input `in`.
segmentTally& count(tally& t, std::string_view in, std::string_view seg, std::size_t lead, char fs) {
  std::size_t end = seg.size();
  while (end > lead && static_cast<unsigned char>(seg[end - 1]) < 0x20) --end;
  const std::string_view body = seg.substr(lead, end - lead);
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
}

std::string_view engine::textOf(std::string_view in, const edit& e) const {
  switch (e.where) {
    case 1: return std::string_view(first_).substr(e.at, e.n);
    case 2: return std::string_view(second_).substr(e.at, e.n);
    default: return in.substr(e.off, e.len);
  }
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
  // An empty memory leaves every free text as it is: no second pass then.
  if (!m_.repl.empty()) {
    for (const std::size_t i : queue_) {
      edit& e = edits_[i];
      const std::size_t at = second_.size();
      if (m_.rewriteSegment(textOf(in, e), true, second_)) e = {e.off, e.len, 2, at, second_.size() - at};
    }
  }
  std::size_t pos = emitted_;
  for (const edit& e : edits_) {
    if (e.where == 0) continue;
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

void engine::run(const scrubber& s, std::string_view in, sink& out) {
  assert(!midInput_ || in.empty() || startsWithMshLine(in));  // messages never span two calls
  midInput_ = true;
  m_.d = &s;
  emitted_ = 0;
  edits_.clear();
  queue_.clear();
  first_.clear();
  second_.clear();
  bool open = false;  // a message is current
  bool headless = false;  // the input began with segments before any MSH
  tally* const t = m_.counts;
  segmentCursor segs(in);
  for (std::string_view seg; segs.next(seg);) {
    const std::size_t lead = leadingRun(seg);
    if (seg.size() - lead < 3) continue;
    const std::size_t off = static_cast<std::size_t>(seg.data() - in.data());
    const std::string_view id = seg.substr(lead, 3);
    if (id == "MSH") {
      if (open) close(in, off, out);
      m_.open(seg.substr(lead));  // never rewritten itself
      open = true;
      found_ = true;
      if (t != nullptr) {
        ++t->messages;
        count(*t, in, seg, lead, m_.fs);
      }
      continue;
    }
    if (!open) {
      m_.open({});
      open = true;
      headless = !found_;
    }
    if (t != nullptr) m_.segNow = &count(*t, in, seg, lead, m_.fs);
    const segmentRules* r = s.rules->find(id);
    // An unlisted id leaves field 0 unlisted too: only allFields rewrites anything there.
    if (r != nullptr) {
      if (t != nullptr && !m_.segNow->listed) m_.segNow->list(*r);
      if (t != nullptr && headless && !found_) ++t->messages;  // a message without its MSH
      found_ = true;
    } else if (!s.allFields) {
      continue;
    }
    const std::size_t at = first_.size();
    const bool rewritten = r != nullptr && r->hasOther && m_.rewriteSegment(seg, false, first_);
    m_.segNow = nullptr;
    if (rewritten) edits_.push_back({off, seg.size(), 1, at, first_.size() - at});
    if (s.allFields || r->hasText) {
      if (!rewritten) edits_.push_back({off, seg.size(), 0, 0, 0});
      queue_.push_back(edits_.size() - 1);
    }
  }
  close(in, in.size(), out);
  // A huge message leaves huge buffers; they are not worth keeping for the next.
  constexpr std::size_t kKeep = 8 << 20;
  if (first_.capacity() > kKeep) std::string().swap(first_);
  if (second_.capacity() > kKeep) std::string().swap(second_);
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
    std::size_t last = first;
    for (std::size_t q; (q = nextMshLine(bytes, from)) != std::string_view::npos;) last = q;
    if (last > first) e_.run(s, bytes.substr(first, last - first), out);
    pending_.assign(bytes.substr(last));
    scan_ = pending_.size() >= 3 ? pending_.size() - 3 : 0;
    return;
  }
  pending_.append(bytes);
  // Everything before the last MSH line start is whole messages.
  std::size_t cut = 0;
  for (std::size_t q; (q = nextMshLine(pending_, scan_)) != std::string_view::npos;) cut = q;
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
