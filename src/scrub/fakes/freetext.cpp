// Free-text replacement: the patterns of the profile first, then the names that
// the name finder sees (under rules that ask for them), then every recorded
// value that occurs as a whole word. The matcher behind it is `textMatcher`
// (scrub/text/matcher.h): built at most once per message from the replacement
// memory, asked for each whole-word occurrence in turn.
#include <algorithm>
#include <array>
#include <cassert>
#include <string>

#include "scrub/keyed/calendar.h"
#include "scrub/keyed/unicode.h"
#include "scrub/keyed/wordlists.h"
#include "scrub/rules/safeharbor.h"
#include "scrub/text/patterns.h"
#include "scrub/walk/message.h"

namespace nimbrel {

namespace {

// A birth year under the age limit (see limitBirthYear): two digits are read in
// the century that puts them at or before the message's year; unknown without it.
void appendBirthYear(std::string_view year, int messageYear, std::string& out) {
  if (messageYear < 0) {
    out.append(year);
    return;
  }
  int y = 0;
  for (char c : year) y = y * 10 + (c - '0');
  if (year.size() == 2) y += y + 2000 > messageYear ? 1900 : 2000;
  if (limitBirthYear(y, messageYear) == y) {
    out.append(year);
  } else {
    appendYear(out, std::max(0, limitBirthYear(y, messageYear)));
  }
}

// Whether `rest` holds nothing but bytes below 0x20 (line breaks and the like).
bool endsInControlBytes(std::string_view rest) {
  return std::all_of(rest.begin(), rest.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// "Dayton, OH 45402-1234": the city scrambled, the state kept, the ZIP code cut
// to three digits ("000" where too few live) as an address field's is.
void cityStateZip(const msg& m, std::string_view tag, std::string_view v, std::string& out) {
  const std::size_t space = v.rfind(' ');  // one space between state and code
  const std::size_t zip = space == std::string_view::npos ? 0 : space + 1;
  const std::size_t state = zip >= 3 ? zip - 3 : 0;
  m.scramble(tag, v.substr(0, state), out);
  out.append(v.substr(state, zip - state));
  const std::string_view zip3 = v.substr(zip, 3);
  out.append(zip3Restricted(zip3) ? std::string_view("000") : zip3);
}

}  // namespace

std::string_view msg::wordKey(std::string_view word, std::array<char, 64>& buf) const {
  if (word.size() > buf.size()) return keyOf(word, wordKey_);
  bool ascii = true;
  for (std::size_t i = 0; i < word.size(); ++i) {
    ascii = ascii && static_cast<unsigned char>(word[i]) < 0x80;
    buf[i] = word[i] >= 'a' && word[i] <= 'z' ? static_cast<char>(word[i] - 32) : word[i];
  }
  // A word beyond ASCII ("García") is upper-cased as keys are.
  return ascii ? std::string_view(buf.data(), word.size()) : keyOf(word, wordKey_);
}

nameFinder::recordedIn msg::recordedWord(const void* context, std::string_view word) {
  const msg& m = *static_cast<const msg*>(context);
  std::array<char, 64> buf;
  if (word.size() > buf.size()) return nameFinder::recordedIn::nowhere;
  const std::string_view key = m.wordKey(word, buf);
  return m.repl.mayHold(key) ? m.repl.whereIs(key) : nameFinder::recordedIn::nowhere;
}

std::size_t msg::firstPossibleKey(std::string_view t) {
  std::size_t names = std::string_view::npos;
  if (settings->rules->textNames && !t.empty()) {
    if (!shapesIndexed) {
      repl.indexShapes();  // the memory is complete: the second pass adds nothing
      shapesIndexed = true;
    }
    names_.find(t, sep.comp, recordedWord, this, !repl.earlier().empty(), nameHits_);
    nameText_ = t;
    if (!nameHits_.empty()) names = nameHits_.front().start;
  }
  if (repl.map().empty() || t.empty()) return names;
  if (!matcherBuilt) {
    // The memory is complete and stays as it is while free text is rewritten,
    // so the matcher may keep views of its keys and replacements. Guarded
    // records are for the name finder only, and so are earlier messages'.
    matcherKeys_.clear();
    for (const flatMap::entry& e : repl.map().entries())
      if (e.tag == 0) matcherKeys_.push_back({repl.map().keyOf(e), repl.map().valueOf(e)});
    matcher.build(matcherKeys_);
    matcherBuilt = true;
  }
  return std::min(names, matcher.firstPossible(t));
}

void msg::text(std::string_view t, std::string& out) {
  if (settings->rules->textPatterns && mayHoldPattern(t)) return textWithPatterns(t, out, {});
  const std::size_t from = firstPossibleKey(t);
  if (from == std::string_view::npos) {
    out.append(t);
    return;
  }
  recordedValues(t, from, out, {});
}

void msg::fakeName(std::string_view tag, std::string_view name, std::string& out) {
  const std::string_view key = keyOf(name, nameKey_);
  std::optional<std::string_view> recorded = repl.find(key);
  if (!recorded) recorded = repl.findGuarded(key);
  if (recorded) return appendMatchCase(out, name, *recorded);
  const std::vector<std::string>& list = tag == "first" ? firstNames() : lastNames();
  generator g = settings->rng(tag, name);
  appendMatchCase(out, name, list[g.draw(list.size())]);
}

bool msg::replaceNames(const textCounts& counts) {
  if (nameHits_.empty()) return false;
  named_.clear();
  std::size_t copy = 0;
  for (const nameHit& h : nameHits_) {
    named_.append(nameText_.substr(copy, h.start - copy));
    const std::string_view m = nameText_.substr(h.start, h.end - h.start);
    fakeName(h.role == nameRole::given ? "first" : "last", m, named_);
    if (h.role == nameRole::recorded) {
      if (counts.values != nullptr) ++*counts.values;
    } else if (counts.patterns != nullptr) {
      ++counts.patterns[static_cast<std::size_t>(h.category)];
    }
    copy = h.end;
  }
  named_.append(nameText_.substr(copy));
  nameHits_.clear();
  return true;
}

bool msg::recorded(std::string_view piece) const {
  std::array<char, 64> buf;
  return repl.find(wordKey(piece, buf)).has_value();
}

bool msg::replaceBareIdentifiers(std::string_view t, std::string& out, std::uint64_t* hits) const {
  bool any = false;
  std::size_t copy = 0;
  for (std::size_t b = 0; b <= t.size();) {
    std::size_t e = b;
    while (e < t.size() && !sep.separates(t[e])) ++e;
    const std::string_view piece = t.substr(b, e - b);
    if (bareIdentifier(piece) && !recorded(piece)) {
      out.append(t.substr(copy, b - copy));
      scramble("misc", piece, out);
      copy = e;
      any = true;
      if (hits != nullptr) ++hits[static_cast<std::size_t>(pattern::otherId)];
    }
    b = e + 1;
  }
  if (any) out.append(t.substr(copy));
  return any;
}

void msg::recordedValues(std::string_view t, std::size_t from, std::string& out, const textCounts& counts) {
  assert(from < t.size());
  if (settings->rules->textNames) {
    assert(t.data() == nameText_.data() && t.size() == nameText_.size());
    if (replaceNames(counts)) {
      // The matcher reads the text with its names replaced.
      t = named_;
      from = repl.map().empty() ? std::string_view::npos : matcher.firstPossible(t);
      if (from == std::string_view::npos) {
        out.append(t);
        return;
      }
    }
  }
  assert(matcherBuilt);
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
      if (counts.values != nullptr) ++*counts.values;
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
    recordedValues(withPatterns_, from, out, counts);
  }
}

void msg::replacePatterns(std::string_view t, std::string& out, std::uint64_t* hits) {
  // Read with escapes and RTF control words as spaces; the bytes replaced are the text's own.
  const std::array<char, 4> stops = sep.separators();
  const std::string_view v = scanView(t, sep.esc, std::string_view(stops.data(), stops.size()), scanView_);
  const std::size_t base = out.size();
  std::size_t copy = 0;
  patternScanner::scan(v, [&](const patternHit& h) {
    const std::string_view m = t.substr(h.start, h.end - h.start);
    // A run of fields is scanned whole: a hit across a field separator (a
    // message whose separator is a byte that dates and numbers hold) stays, or
    // its replacement would merge the fields.
    if (holdsByte(m, sep.fs)) return;
    out.append(t.substr(copy, h.start - copy));
    const std::string_view year =
        h.year.empty() ? std::string_view() : t.substr(static_cast<std::size_t>(h.year.data() - v.data()), h.year.size());
    const patternInfo& p = infoOf(h.kind);
    copy = h.end;
    switch (p.replacement) {
      case patternReplacement::year: out.append(year); break;
      case patternReplacement::ageGroup: out.append("90+"); break;
      case patternReplacement::scrambled: scramble(p.tag, m, out); break;
      case patternReplacement::fakeSsn: fakeSsn(m, out); break;
      case patternReplacement::fakeEmail: fakeEmail(m, out); break;
      case patternReplacement::birthYear: appendBirthYear(year, messageYear, out); break;
      case patternReplacement::cityZip: cityStateZip(*this, p.tag, m, out); break;
      case patternReplacement::removed:
        if (settings->rules->keepAttachments) {  // [attachments] mode = "keep": base64 blocks in text stay too
          out.append(m);
          return;  // kept: not counted
        }
        // A line that ends the text and held the block alone goes whole, its line
        // break too: the segment must not come to end in bytes it did not end in.
        if (endsInControlBytes(t.substr(h.end)))
          while (out.size() > base && static_cast<unsigned char>(out.back()) < 0x20) out.pop_back();
        break;
      case patternReplacement::fakeName: fakeName(p.tag, m, out); break;
    }
    if (hits != nullptr) ++hits[static_cast<std::size_t>(h.kind)];
  });
  out.append(t.substr(copy));
}

}  // namespace nimbrel
