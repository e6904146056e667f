// The free-text replacement against a slow reference written straight from the
// rules of the scan: at each start try every key, code point by code point
// under simple case folding, with the right edge test; the longest escaped key
// wins; the left neighbour decides whether the occurrence is a whole word.
//
// The matcher is also run on its own with a chunk of a few bytes and always
// through its automaton, built again on each input with storage left from the
// last, and must find what the message's matcher found.
//
// Input: pieces cut at NUL bytes. The last piece is the text; every other piece
// is a replaced value, optionally followed by 0x01 and its fake (otherwise a
// family name from the word list stands in). The values go into the memory
// through `note`, as the transformers put them there.
#include <unicode/uchar.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scrub/text/matcher.h"
#include "scrub/walk/message.h"
#include "scrub/keyed/unicode.h"
#include "scrub/keyed/wordlists.h"

namespace {

using namespace nimbrel;

[[noreturn]] void differ(std::string_view got, std::string_view want) {
  std::fprintf(stderr, "fuzz_text: output differs from the reference\n  got:  %.*s\n  want: %.*s\n",
               static_cast<int>(got.size()), got.data(), static_cast<int>(want.size()), want.data());
  std::abort();
}

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_text: invariant broken: %s\n", what);
  std::abort();
}

bool inCategory(char32_t cp, std::uint32_t mask) {
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & mask) != 0;
}

// Underscore, U+FFFD, letters, marks and decimal digits, from ICU's categories.
bool wordChar(char32_t cp) {
  return cp == '_' || cp == kReplacement || inCategory(cp, U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK);
}

// What may follow a key: the end, or a character that is no letter, mark,
// number of any kind, underscore or U+FFFD.
bool boundary(std::string_view t, std::size_t i) {
  if (i == t.size()) return true;
  const char32_t cp = decodeAt(t, i).cp;
  return !(wordChar(cp) || inCategory(cp, U_GC_N_MASK));
}

struct key {
  std::vector<char32_t> folded;
  std::size_t escaped;  // length in bytes once regex metacharacters are escaped
};

std::vector<key> keysOf(const std::unordered_map<std::string, std::string>& memory) {
  constexpr std::string_view kMeta = "\\.+*?()|[]{}^$";
  std::vector<key> keys;
  for (const auto& entry : memory) {
    const std::string& k = entry.first;
    key f{{}, k.size()};
    for (char c : k) f.escaped += kMeta.find(c) != std::string_view::npos;
    for (std::size_t i = 0; i < k.size();) {
      const decoded d = decodeAt(k, i);
      f.folded.push_back(simpleFold(d.cp));
      i += d.len;
    }
    keys.push_back(std::move(f));
  }
  return keys;
}

// The end of `k` matched at `at` and followed by a boundary, or npos.
std::size_t matchKey(const key& k, std::string_view t, std::size_t at) {
  std::size_t i = at;
  for (char32_t want : k.folded) {
    if (i == t.size()) return std::string_view::npos;
    const decoded d = decodeAt(t, i);
    if (simpleFold(d.cp) != want) return std::string_view::npos;
    i += d.len;
  }
  return boundary(t, i) ? i : std::string_view::npos;
}

struct occurrence {
  std::size_t start = std::string_view::npos;
  std::size_t end = 0;
};

// The leftmost start at or after `from` where some key matches; there, the key
// with the longest escaped form. Keys of equal escaped length can both match at
// one start only when they fold together; the longer occurrence is taken, as the
// matcher under test fixes it.
occurrence search(const std::vector<key>& keys, std::string_view t, std::size_t from) {
  for (std::size_t q = from; q < t.size(); q += decodeAt(t, q).len) {
    std::size_t bestRank = 0;
    occurrence o;
    for (const key& k : keys) {
      const std::size_t e = matchKey(k, t, q);
      if (e == std::string_view::npos) continue;
      if (k.escaped > bestRank || (k.escaped == bestRank && e > o.end)) {
        bestRank = k.escaped;
        o = {q, e};
      }
    }
    if (o.start != std::string_view::npos) return o;
  }
  return {};
}

std::string upper(std::string_view s) {
  std::string o;
  appendUpper(o, s);
  return o;
}

std::string matchCase(std::string_view replaced, std::string_view fake) {
  std::string o;
  appendMatchCase(o, replaced, fake);
  return o;
}

std::string reference(const std::unordered_map<std::string, std::string>& memory, std::string_view t) {
  if (memory.empty()) return std::string(t);
  const std::vector<key> keys = keysOf(memory);
  std::string out;
  std::size_t pos = 0, copy = 0;
  while (pos < t.size()) {
    const occurrence o = search(keys, t, pos);
    if (o.start == std::string_view::npos) break;
    if (o.start > 0 && wordChar(decodeBefore(t, o.start).cp)) {
      pos = o.start + decodeAt(t, o.start).len;
      continue;
    }
    out.append(t.substr(copy, o.start - copy));
    const std::string_view m = t.substr(o.start, o.end - o.start);
    const auto it = memory.find(upper(m));
    out.append(it == memory.end() ? std::string(m) : matchCase(m, it->second));
    pos = copy = o.end;
  }
  out.append(t.substr(copy));
  return out;
}

std::vector<textMatcher::occurrence> occurrences(textMatcher& mt, std::string_view t) {
  std::vector<textMatcher::occurrence> all;
  mt.scan(t);
  for (textMatcher::occurrence o; mt.next(o);) all.push_back(o);
  return all;
}

std::vector<std::string_view> cut(std::string_view in) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = in.find('\0');
    pieces.push_back(in.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    in.remove_prefix(at + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> pieces = cut({reinterpret_cast<const char*>(data), size});
  if (pieces.size() > 65) return 0;  // the reference tries every key at every start
  const std::string_view t = pieces.back();

  const scrubber s{"fuzz", false, false};
  msg m(s, {});
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const std::string_view p = pieces[i];
    const std::size_t at = p.find('\x01');
    const std::string_view value = p.substr(0, at);
    const std::string fake = at == std::string_view::npos
                                 ? lastNames()[p.size() % lastNames().size()]
                                 : std::string(p.substr(at + 1));
    m.note(value, fake, 1);
  }

  std::unordered_map<std::string, std::string> memory;
  for (const flatMap::entry& e : m.repl.map().entries())
    memory.emplace(m.repl.map().keyOf(e), m.repl.map().valueOf(e));
  const std::string want = reference(memory, t);
  std::string got;
  m.text(t, got);
  if (got != want) differ(got, want);
  std::string again;
  m.text(t, again);
  require(again == got, "a second call with the built pattern differs");

  if (m.matcherBuilt) {
    // Never comparing keys directly: the automaton checks the way the message took.
    static textMatcher smalls[] = {textMatcher(1, false),  textMatcher(17, false),  textMatcher(33, false),
                                   textMatcher(65, false), textMatcher(130, false), textMatcher(257, false)};
    textMatcher& small = smalls[size % std::size(smalls)];
    small.build(m.matcher.entries());
    const auto all = occurrences(m.matcher, t);
    require(occurrences(small, t) == all, "a small chunk finds other occurrences");
    require(all.empty() || m.matcher.firstPossible(t) <= all.front().start, "the quick test passes an occurrence");
    require(m.matcher.firstPossibleScalar(t) == m.matcher.firstPossible(t), "the two quick tests disagree");
  }

  // isWord, which the matcher and the message stream share, against ICU.
  for (std::size_t i = 0; i < t.size();) {
    const decoded d = decodeAt(t, i);
    require(isWord(static_cast<std::int32_t>(d.cp)) == wordChar(d.cp), "isWord disagrees with ICU");
    i += d.len;
  }
  return 0;
}
