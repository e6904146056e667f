// Free-text replacement: the patterns of the profile first, then every recorded
// value that occurs as a whole word. The matcher behind it is `textMatcher`
// (scrub/text/matcher.h): built at most once per message from the replacement
// memory, asked for each whole-word occurrence in turn.
#include <cassert>

#include "scrub/keyed/wordlists.h"
#include "scrub/text/patterns.h"
#include "scrub/walk/message.h"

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
  if (settings->rules->textPatterns && mayHoldPattern(t)) return textWithPatterns(t, out, {});
  const std::size_t from = firstPossibleKey(t);
  if (from == std::string_view::npos) {
    out.append(t);
    return;
  }
  recordedValues(t, from, out, nullptr);
}

void msg::recordedValues(std::string_view t, std::size_t from, std::string& out, std::uint64_t* replaced) {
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
      if (replaced != nullptr) ++*replaced;
    }
    copy = o.end;
  }
  out.append(t.substr(copy));
}

void msg::textWithPatterns(std::string_view t, std::string& out, const textCounts& counts) {
  // Patterns first, so that a recorded name never splits an e-mail address or a
  // date before its pattern is seen.
  withPatterns_.clear();
  replacePatterns(t, withPatterns_, counts.patterns);
  const std::size_t from = firstPossibleKey(withPatterns_);
  if (from == std::string_view::npos) {
    out.append(withPatterns_);
  } else {
    recordedValues(withPatterns_, from, out, counts.values);
  }
}

void msg::replacePatterns(std::string_view t, std::string& out, std::uint64_t* hits) {
  std::size_t copy = 0;
  patternScanner::scan(t, [&](const patternHit& h) {
    out.append(t.substr(copy, h.start - copy));
    const std::string_view m = t.substr(h.start, h.end - h.start);
    const patternInfo& p = infoOf(h.kind);
    switch (p.replacement) {
      case patternReplacement::year: out.append(h.year); break;
      case patternReplacement::ageGroup: out.append("90+"); break;
      case patternReplacement::scrambled: scramble(p.tag, m, out); break;
      case patternReplacement::fakeSsn: fakeSsn(m, out); break;
      case patternReplacement::fakeEmail: fakeEmail(m, out); break;
    }
    if (hits != nullptr) ++hits[static_cast<std::size_t>(h.kind)];
    copy = h.end;
  });
  out.append(t.substr(copy));
}

}  // namespace nimbrel
