// The message context's life cycle: set up for a run, opened for each message.
#include "scrub/message.h"

namespace nimbrel {

msg::msg(const scrubber& run, std::string_view header) : d(&run) { open(header); }
msg::msg(const scrubber& run) : d(&run) {}
msg::msg() = default;

void msg::open(std::string_view header) {
  const delimiters sep = readDelimiters(header);
  fs = sep.fs;
  comp = sep.comp;
  rep = sep.rep;
  esc = sep.esc;
  sub = sep.sub;
  repl.clear();
  memo.clear();
  matcherBuilt = false;
}

}  // namespace nimbrel
