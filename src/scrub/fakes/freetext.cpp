// The free-text scan. The matcher behind it is `textMatcher` (scrub/text/matcher.h):
// built at most once per message from the replacement memory, asked for each
// whole-word occurrence in turn.
#include <cassert>

#include "scrub/walk/message.h"
#include "scrub/text/patterns.h"
#include "scrub/keyed/wordlists.h"

namespace nimbrel {

std::size_t msg::firstPossibleKey(std::string_view t) {
  if (repl.empty() || t.empty()) return std::string_view::npos;
  if (!matcherBuilt) {
    // The memory is complete and stays as it is while free text is rewritten,
    // so the matcher may keep views of its keys and replacements.
    matcherKeys_.clear();
    for (const flatMap::entry& e : repl.map().entries())
      matcherKeys_.push_back({repl.map().keyOf(e), repl.map().valueOf(e)});
    matcher.build(matcherKeys_);
    matcherBuilt = true;
  }
  return matcher.firstPossible(t);
}

void msg::text(std::string_view t, std::string& out) {
  if (d->rules->textPatterns && mayHoldShape(t)) return textWithShapes(t, out);
  const std::size_t from = firstPossibleKey(t);
  if (from == std::string_view::npos) {
    out.append(t);
    return;
  }
  text(t, from, out);
}

void msg::text(std::string_view t, std::size_t from, std::string& out) {
  assert(matcherBuilt && from < t.size());
  std::size_t copy = 0;
  matcher.scan(t, from);
  for (textMatcher::occurrence o; matcher.next(o);) {
    out.append(t.substr(copy, o.start - copy));
    const std::string_view m = t.substr(o.start, o.end - o.start);
    // A match through case folding alone (a Kelvin sign for the key's K) has no
    // entry of its own and stays as it is.
    if (o.entry == textMatcher::noEntry) {
      out.append(m);
    } else {
      appendMatchCase(out, m, matcher.entries()[o.entry].replacement);
      if (textHits != nullptr) ++*textHits;
    }
    copy = o.end;
  }
  out.append(t.substr(copy));
}

void msg::textWithShapes(std::string_view t, std::string& out) {
  // Shapes first, so that a recorded name never splits an e-mail address or a
  // date before its shape is seen.
  shaped_.clear();
  shapes(t, shaped_);
  const std::size_t from = firstPossibleKey(shaped_);
  if (from == std::string_view::npos) {
    out.append(shaped_);
  } else {
    text(shaped_, from, out);
  }
}

void msg::shapes(std::string_view t, std::string& out) {
  std::size_t copy = 0;
  shapeScanner::scan(t, [&](const shapeHit& h) {
    out.append(t.substr(copy, h.start - copy));
    const std::string_view m = t.substr(h.start, h.end - h.start);
    switch (h.kind) {
      case shape::date: out.append(h.year); break;
      case shape::age: out.append("90+"); break;
      case shape::phone: scramble("phone", m, out); break;
      case shape::ssn: fakeSsn(m, out); break;
      case shape::email: fakeEmail(m, out); break;
      case shape::url: scramble("url", m, out); break;
      case shape::ipv4: scramble("ip", m, out); break;
    }
    copy = h.end;
  });
  out.append(t.substr(copy));
}

}  // namespace nimbrel
