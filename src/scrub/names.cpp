// Fake names: pick, xpn, xcn, ndl.
#include "hl7/scrubber.h"
#include "scrub/split.h"
#include "scrub/unicode.h"
#include "scrub/wordlists.h"

namespace nimbrel {

std::string msg::pick(const std::vector<std::string>& list, std::string_view tag, std::string_view v) {
  const std::string_view p = v.substr(0, v.find(sub));
  if (trim(p).empty() || isHl7Null(p)) return std::string(v);
  generator g = d->rng(tag, p);
  std::string fake = matchCase(p, list[g.draw(list.size())]);
  note(p, fake, 3);
  // The fake stands for the whole name: later subcomponents (prefixes such as "van")
  // would give the original away.
  return fake;
}

std::string msg::xpn(std::string_view r) {
  splitView comps(r, comp);
  std::string fake[3];
  fake[0] = pick(lastNames(), "last", comps[0]);
  comps[0] = fake[0];
  if (comps.size() >= 2) {
    fake[1] = pick(firstNames(), "first", comps[1]);
    comps[1] = fake[1];
  }
  if (comps.size() >= 3 && !comps[2].empty() && !isHl7Null(comps[2])) {
    if (comps[2].size() == 1) {
      generator g = d->rng("mi", comps[2]);
      fake[2] = std::string(1, static_cast<char>('A' + g.draw(26)));
    } else {
      fake[2] = pick(firstNames(), "first", comps[2]);
    }
    comps[2] = fake[2];
  }
  return join(comps, comp);
}

std::string msg::xcn(std::string_view r) {
  const std::size_t at = r.find(comp);
  const std::string_view id = r.substr(0, at);
  std::string out = id.empty() ? std::string() : scramble("prov", id);
  if (at == std::string_view::npos) return out;
  out.push_back(comp);
  out.append(xpn(r.substr(at + 1)));
  return out;
}

std::string msg::ndl(std::string_view r) {
  splitView comps(r, comp);
  splitView subs(comps[0], sub);
  std::string fake[3];
  if (!subs[0].empty()) {
    fake[0] = scramble("prov", subs[0]);
    subs[0] = fake[0];
  }
  if (subs.size() >= 2) {
    fake[1] = pick(lastNames(), "last", subs[1]);
    subs[1] = fake[1];
  }
  if (subs.size() >= 3) {
    fake[2] = pick(firstNames(), "first", subs[2]);
    subs[2] = fake[2];
  }
  const std::string first = join(subs, sub);
  comps[0] = first;
  return join(comps, comp);
}

}  // namespace nimbrel
