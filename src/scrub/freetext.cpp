// The message context's life cycle and the free-text scan. The matcher behind
// the scan is `textPattern` (scrub/text.h): built at most once per message from
// the replacement memory, asked for the next whole-word occurrence.
#include "scrub/message.h"
#include "scrub/text.h"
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
  re.reset();
}

void msg::text(std::string_view t, std::string& out) {
  if (repl.empty() || t.empty()) {
    out.append(t);
    return;
  }
  if (!re) re = std::make_unique<textPattern>(repl);
  std::size_t copy = 0;
  // The boundary character after an occurrence is not consumed: the next search
  // starts at it.
  for (textPattern::occurrence o = re->find(t, 0); o.start != textPattern::npos; o = re->find(t, o.end)) {
    out.append(t.substr(copy, o.start - copy));
    const std::string_view m = t.substr(o.start, o.end - o.start);
    // A match through case folding alone (a Kelvin sign for the key's K) has no
    // entry of its own and stays as it is.
    if (const auto fake = repl.findKeyOf(m)) {
      appendMatchCase(out, m, *fake);
    } else {
      out.append(m);
    }
    copy = o.end;
  }
  out.append(t.substr(copy));
}

}  // namespace nimbrel
