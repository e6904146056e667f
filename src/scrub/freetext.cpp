// The message context's life cycle and the free-text scan. The matcher behind
// the scan is `textMatcher` (scrub/matcher.h): built at most once per message
// from the replacement memory, asked for each whole-word occurrence in turn.
#include <vector>

#include "scrub/matcher.h"
#include "scrub/message.h"
#include "scrub/wordlists.h"

namespace nimbrel {

msg::msg(const scrubber& run, std::string_view header) : d(&run) { open(header); }
msg::msg(const scrubber& run) : d(&run) {}
msg::msg() = default;
msg::~msg() = default;
msg::msg(msg&&) noexcept = default;
msg& msg::operator=(msg&&) noexcept = default;

void msg::open(std::string_view header) {
  const delimiters sep = readDelimiters(header);
  fs = sep.fs;
  comp = sep.comp;
  rep = sep.rep;
  esc = sep.esc;
  sub = sep.sub;
  repl.clear();
  memo.clear();
  reBuilt = false;
}

std::size_t msg::firstPossibleKey(std::string_view t) {
  if (repl.empty() || t.empty()) return std::string_view::npos;
  if (!reBuilt) {
    // The memory is complete and stays as it is while free text is rewritten,
    // so the matcher may keep views of its keys and replacements.
    thread_local std::vector<textMatcher::entry> entries;
    entries.clear();
    for (const flatMap::entry& e : repl.map().entries())
      entries.push_back({repl.map().keyOf(e), repl.map().valueOf(e)});
    if (!re) re = std::make_unique<textMatcher>();
    re->build(entries);
    reBuilt = true;
  }
  return re->firstPossible(t);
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
  std::size_t copy = 0;
  re->scan(t, from);
  for (textMatcher::occurrence o; re->next(o);) {
    out.append(t.substr(copy, o.start - copy));
    const std::string_view m = t.substr(o.start, o.end - o.start);
    // A match through case folding alone (a Kelvin sign for the key's K) has no
    // entry of its own and stays as it is.
    if (o.entry == textMatcher::noEntry) {
      out.append(m);
    } else {
      appendMatchCase(out, m, re->entries()[o.entry].replacement);
      if (textHits != nullptr) ++*textHits;
    }
    copy = o.end;
  }
  out.append(t.substr(copy));
}

}  // namespace nimbrel
