// Free-text replacement with our own multi-key matcher: a trie over simple case
// folded code points, walked from every start that has no word character before it.
#include "scrub/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <memory>

#include "scrub/unicode.h"

namespace nimbrel {
namespace {

// On ASCII the left edge's word characters and the right edge's non-boundaries
// are the same set, so one table serves both without calling into ICU.
constexpr std::array<bool, 128> kAsciiWord = [] {
  std::array<bool, 128> w{};
  for (int c = 0; c < 128; ++c)
    w[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return w;
}();

// The bytes that a regular expression would have to escape. A key's escaped
// length ranks it: the higher rank wins at one start, which in practice is the
// longest key.
constexpr std::array<bool, 128> kMeta = [] {
  std::array<bool, 128> m{};
  for (char c : std::string_view("\\.+*?()|[]{}^$")) m[static_cast<unsigned char>(c)] = true;
  return m;
}();

std::uint32_t escapedLength(std::string_view key) {
  std::size_t n = key.size();
  for (unsigned char c : key) n += c < 0x80 && kMeta[c];
  return static_cast<std::uint32_t>(n);
}

inline decoded charAt(std::string_view t, std::size_t i) {
  const auto c = static_cast<unsigned char>(t[i]);
  if (c < 0x80) return {c, 1};
  return decodeAt(t, i);
}

inline char32_t fold(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  return simpleFold(cp);
}

// Whether the character that ends at `i` is a word character (false at the start).
inline bool wordBefore(std::string_view t, std::size_t i) {
  if (i == 0) return false;
  const auto c = static_cast<unsigned char>(t[i - 1]);
  if (c < 0x80) return kAsciiWord[c];
  return isWord(static_cast<std::int32_t>(decodeBefore(t, i).cp));
}

// Whether a key may end at `i`: the end of the text, or a character that is no
// letter, mark or number of any kind (Nl and No too), underscore or U+FFFD.
inline bool boundaryAt(std::string_view t, std::size_t i) {
  if (i == t.size()) return true;
  const auto c = static_cast<unsigned char>(t[i]);
  if (c < 0x80) return !kAsciiWord[c];
  const char32_t cp = decodeAt(t, i).cp;
  if (cp == kReplacement) return false;
  constexpr std::uint32_t inWord = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & inWord) == 0;
}

// A key as a run of folded code points in one shared buffer.
struct foldedKey {
  std::uint32_t off, len, rank;
};

}  // namespace

textPattern::textPattern(const replacementMemory& memory) {
  const flatMap& m = memory.map();
  std::size_t bytes = 0;
  for (const flatMap::entry& entry : m.entries()) bytes += entry.keyLen;
  // Scratch reused across messages; only the trie itself is kept.
  thread_local std::vector<char32_t> cps;  // never more code points than bytes
  thread_local std::vector<foldedKey> keys;
  cps.clear();
  keys.clear();
  cps.reserve(bytes);
  keys.reserve(memory.size());
  for (const flatMap::entry& entry : m.entries()) {
    const std::string_view key = m.keyOf(entry);
    const auto off = static_cast<std::uint32_t>(cps.size());
    for (std::size_t i = 0; i < key.size();) {
      const decoded d = charAt(key, i);
      cps.push_back(fold(d.cp));
      i += d.len;
    }
    keys.push_back({off, static_cast<std::uint32_t>(cps.size()) - off, escapedLength(key)});
  }
  const char32_t* const base = cps.data();
  std::sort(keys.begin(), keys.end(), [base](const foldedKey& x, const foldedKey& y) {
    return std::lexicographical_compare(base + x.off, base + x.off + x.len, base + y.off,
                                        base + y.off + y.len);
  });

  // Sorted keys put every node's subtree in one range, and the keys that end at a
  // node first in it. A node's edges are appended together, so they stay sorted
  // and contiguous. An explicit stack: a key may be a megabyte long.
  struct work {
    std::uint32_t id;
    std::size_t lo, hi, depth;
  };
  nodes_.reserve(cps.size() + 1);
  edges_.reserve(cps.size());
  nodes_.emplace_back();
  thread_local std::vector<work> todo;
  todo.assign(1, {0, 0, keys.size(), 0});
  while (!todo.empty()) {
    const work w = todo.back();
    todo.pop_back();
    std::size_t lo = w.lo;
    for (; lo < w.hi && keys[lo].len == w.depth; ++lo)
      nodes_[w.id].rank = std::max(nodes_[w.id].rank, keys[lo].rank);
    nodes_[w.id].first = static_cast<std::uint32_t>(edges_.size());
    for (std::size_t i = lo; i < w.hi;) {
      const char32_t cp = base[keys[i].off + w.depth];
      std::size_t j = i + 1;
      while (j < w.hi && base[keys[j].off + w.depth] == cp) ++j;
      const auto child = static_cast<std::uint32_t>(nodes_.size());
      nodes_.emplace_back();
      edges_.push_back({cp, child});
      todo.push_back({child, i, j, w.depth + 1});
      i = j;
    }
    nodes_[w.id].count = static_cast<std::uint32_t>(edges_.size()) - nodes_[w.id].first;
  }
  for (std::uint32_t k = 0; k < nodes_[0].count; ++k) {
    const edge& e = edges_[nodes_[0].first + k];
    if (e.cp < rootAscii_.size()) rootAscii_[e.cp] = e.to;
  }
}

// The child of `from` along `folded`, or 0 (the root is nobody's child).
std::uint32_t textPattern::step(std::uint32_t from, char32_t folded) const {
  if (from == 0 && folded < rootAscii_.size()) return rootAscii_[folded];
  const node& n = nodes_[from];
  const edge* b = edges_.data() + n.first;
  const edge* e = b + n.count;
  const edge* it =
      std::lower_bound(b, e, folded, [](const edge& x, char32_t c) { return x.cp < c; });
  return (it != e && it->cp == folded) ? it->to : 0;
}

// The end of the best key along the path from `cur`, a node reached with the
// text up to `i`, or npos.
std::size_t textPattern::endAt(std::string_view t, std::size_t i, std::uint32_t cur) const {
  std::size_t best = npos;
  std::uint32_t bestRank = 0;
  for (;;) {
    // Equal ranks on one path need keys that fold together (K and the Kelvin
    // sign); the longer occurrence is taken, so the choice is fixed.
    const std::uint32_t r = nodes_[cur].rank;
    if (r != 0 && r >= bestRank && boundaryAt(t, i)) {
      best = i;
      bestRank = r;
    }
    if (i == t.size()) return best;
    const decoded d = charAt(t, i);
    cur = step(cur, fold(d.cp));
    if (cur == 0) return best;
    i += d.len;
  }
}

textPattern::occurrence textPattern::find(std::string_view t, std::size_t from) const {
  for (std::size_t pos = from; pos < t.size();) {
    const auto c = static_cast<unsigned char>(t[pos]);
    decoded d{c, 1};
    std::uint32_t cur = 0;
    if (c < 0x80) {
      cur = rootAscii_[fold(c)];
    } else {
      d = decodeAt(t, pos);
      cur = step(0, fold(d.cp));
    }
    // A start that no key begins with, one with a word character before it, and
    // one whose keys all lack a boundary after them all move on by one character,
    // so the order of the tests changes nothing; the cheapest goes first. The
    // neighbour is read from `t`, never from what replaced an earlier occurrence.
    if (cur != 0 && !wordBefore(t, pos)) {
      const std::size_t end = endAt(t, pos + d.len, cur);
      if (end != npos) return {pos, end};
    }
    pos += d.len;
  }
  return {};
}

}  // namespace nimbrel
