// The free-text scan. The matcher behind it is `textMatcher` (scrub/matcher.h):
// built at most once per message from the replacement memory, asked for each
// whole-word occurrence in turn.
#include <cassert>

#include "scrub/message.h"
#include "scrub/wordlists.h"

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

}  // namespace nimbrel
