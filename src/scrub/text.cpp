// Free-text replacement: every recorded value that occurs as a whole word, in
// the letter case of the occurrence.
#include <memory>
#include <vector>

#include "hl7/scrubber.h"
#include "scrub/matcher.h"
#include "scrub/wordlists.h"

namespace nimbrel {

std::string msg::text(std::string_view t) {
  if (repl.empty() || t.empty()) return std::string(t);
  if (!re) {
    // The memory is complete and stays as it is while free text is rewritten,
    // so the matcher may keep views of its strings.
    thread_local std::vector<textMatcher::entry> entries;
    entries.clear();
    for (const auto& [key, fake] : repl) entries.push_back({key, fake});
    re = std::make_shared<textMatcher>();
    re->build(entries);
  }

  std::string out;
  std::size_t copy = 0;
  re->scan(t);
  for (textMatcher::occurrence o; re->next(o);) {
    if (copy == 0) out.reserve(t.size() + t.size() / 8);
    out.append(t.substr(copy, o.start - copy));
    const std::string_view m = t.substr(o.start, o.end - o.start);
    // A match through case folding alone (a Kelvin sign for the key's K) has no
    // entry of its own and stays as it is.
    if (o.entry == textMatcher::noEntry) {
      out.append(m);
    } else {
      out.append(matchCase(m, re->entries()[o.entry].replacement));
    }
    copy = o.end;
  }
  if (copy == 0) return std::string(t);
  out.append(t.substr(copy));
  return out;
}

}  // namespace nimbrel
