// Fake names: pick, xpn, xcn, ndl, and what they record for free text.
#include <algorithm>

#include "hl7/pieces.h"
#include "scrub/walk/message.h"
#include "scrub/keyed/unicode.h"
#include "scrub/keyed/wordlists.h"

namespace nimbrel {
void msg::pick(const std::vector<std::string>& list, std::string_view tag, std::string_view v, std::string& out) {
  const std::string_view p = v.substr(0, v.find(sep.sub));
  if (trim(p).empty() || isHl7Null(p)) {
    out.append(v);
    return;
  }
  generator g = settings->rng(tag, p);
  const std::size_t at = out.size();
  appendMatchCase(out, p, list[g.draw(list.size())]);
  // The fake stands for the whole name: later subcomponents (prefixes such as "van")
  // would give the original away.
  const std::string_view fake = std::string_view(out).substr(at);
  note(p, fake, 3);
  if (!settings->rules->textNames) return;
  // A name too short to replace wherever it recurs is replaced beside a title or
  // a given name only; each half of a double-barrelled name alone as a name of its own.
  if (trim(p).size() < 3) repl.noteGuarded(p, fake);
  noteHalves(list, tag, p);
}

void msg::noteHalves(const std::vector<std::string>& list, std::string_view tag, std::string_view name) {
  name = trim(name);
  const std::size_t cut = name.find_first_of("- ");
  if (cut == std::string_view::npos) return;
  for (std::size_t from = 0; from <= name.size();) {
    const std::size_t to = std::min(name.find_first_of("- ", from), name.size());
    const std::string_view half = name.substr(from, to - from);
    if (half.size() >= 3) {
      generator g = settings->rng(tag, half);
      halves_.clear();
      appendMatchCase(halves_, half, list[g.draw(list.size())]);
      note(half, halves_, 3);
    }
    from = to + 1;
  }
}

void msg::xpn(std::string_view r, std::string& out) {
  eachPiece(r, sep.comp, 2, out, [&](std::size_t i, std::string_view c) {
    if (i == 0) {
      pick(lastNames(), "last", c, out);
    } else if (i == 1) {
      pick(firstNames(), "first", c, out);
    } else if (c.empty() || isHl7Null(c)) {
      out.append(c);
    } else if (c.size() == 1) {
      generator g = settings->rng("mi", c);
      out.push_back(static_cast<char>('A' + g.draw(26)));
    } else {
      pick(firstNames(), "first", c, out);
    }
  });
}

void msg::xcn(std::string_view r, std::string& out) {
  const std::size_t at = r.find(sep.comp);
  const std::string_view id = r.substr(0, at);
  if (!id.empty()) scramble("prov", id, out);
  if (at == std::string_view::npos) return;
  out.push_back(sep.comp);
  xpn(r.substr(at + 1), out);
}

void msg::ndl(std::string_view r, std::string& out) {
  const std::size_t at = findByte(r, sep.comp, 0);
  eachPiece(r.substr(0, at), sep.sub, 2, out, [&](std::size_t i, std::string_view s) {
    if (i == 0) {
      if (!s.empty()) {
        scramble("prov", s, out);
      }
    } else if (i == 1) {
      pick(lastNames(), "last", s, out);
    } else {
      pick(firstNames(), "first", s, out);
    }
  });
  if (at != std::string_view::npos) out.append(r.substr(at));
}

}  // namespace nimbrel
