// The free-text matcher. Reading backwards makes the right edge part of the
// alphabet: a symbol is a folded code point and whether a boundary follows it,
// and a key's last character asks for one. Whether a character is a word or a
// boundary character is the same for every character of a case-fold orbit (the
// tests check all of Unicode), so a key's own characters fix its inner symbols.
#include "scrub/text/matcher.h"

#include <unicode/uchar.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cassert>
#include <cstring>

#include "scrub/keyed/unicode.h"

namespace nimbrel {
namespace {

// On ASCII the left edge's word characters and the right edge's non-boundaries
// are the same set.
constexpr std::array<bool, 128> kAsciiWord = [] {
  std::array<bool, 128> w{};
  for (int c = 0; c < 128; ++c)
    w[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return w;
}();

// The bytes that a regular expression would have to escape. A key's escaped
// length ranks it: the higher rank wins at one start, in practice the longest key.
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

inline decoded charBefore(std::string_view t, std::size_t i) {
  const auto c = static_cast<unsigned char>(t[i - 1]);
  if (c < 0x80) return {c, 1};
  return decodeBefore(t, i);
}

// simpleFold of the characters of one and two bytes (Latin, Greek, Cyrillic,
// Hebrew, Arabic and more), which make most text. Filled before main, so the
// loops that fold need no check that it is ready.
const std::array<char32_t, 0x800> kShortFold = [] {
  std::array<char32_t, 0x800> f{};
  for (char32_t c = 0; c < f.size(); ++c) f[c] = simpleFold(c);
  return f;
}();

// By lead byte of a two-byte character: whether some character it begins folds
// into ASCII (as U+017F folds to s).
const std::array<bool, 32> kLeadFoldsToAscii = [] {
  std::array<bool, 32> f{};
  for (char32_t c = 0x80; c < kShortFold.size(); ++c) f[c >> 6] = f[c >> 6] || kShortFold[c] < 0x80;
  return f;
}();

inline char32_t fold(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  return cp < kShortFold.size() ? kShortFold[cp] : simpleFold(cp);
}

inline bool wordChar(char32_t cp) {
  if (cp < 0x80) return kAsciiWord[cp];
  return isWord(static_cast<std::int32_t>(cp));
}

// Whether a key may end before `cp`: it is no letter, mark or number of any
// kind (Nl and No too), underscore or U+FFFD.
inline bool boundaryChar(char32_t cp) {
  if (cp < 0x80) return !kAsciiWord[cp];
  if (cp == kReplacement) return false;
  constexpr std::uint32_t inWord = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & inWord) == 0;
}

// A symbol's bit in a node's filter of the symbols it has edges for.
inline std::uint64_t filterBit(std::uint32_t sym) { return std::uint64_t{1} << ((sym * 0x9E3779B1u) >> 26); }

// Where the folded ASCII first two and three characters of a key are marked.
inline std::size_t pairOf(char32_t a, char32_t b) { return static_cast<std::size_t>(a) << 7 | b; }
inline std::size_t tripleOf(char32_t a, char32_t b, char32_t c) {
  return ((a << 14 | b << 7 | c) * 0x9E3779B1u) >> 17;
}

// Where the pair of an ASCII key end's symbol and the byte before it is marked.
inline std::size_t pairIndex(std::uint32_t sym, std::uint32_t before) {
  return static_cast<std::size_t>(sym) << 7 | before;
}

inline std::uint32_t symbol(char32_t folded, bool boundaryAfter) {
  return static_cast<std::uint32_t>(folded) << 1 | static_cast<std::uint32_t>(boundaryAfter);
}

// A character boundary at or shortly after `i`: a byte that is no continuation
// byte begins a character, and so does the fourth of a run of them, which no
// lead byte before the run can reach.
std::size_t boundaryFrom(std::string_view t, std::size_t i) {
  for (int k = 0; k < 3 && i < t.size() && isContinuationByte(static_cast<unsigned char>(t[i])); ++k) ++i;
  return i;
}

// The first byte beyond ASCII at or after `from`, or the size of `t`.
std::size_t firstNonAscii(std::string_view t, std::size_t from) {
  std::size_t i = from;
  for (; i + 8 <= t.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, t.data() + i, 8);
    if ((w & 0x8080808080808080ULL) != 0) break;
  }
  while (i < t.size() && static_cast<unsigned char>(t[i]) < 0x80) ++i;
  return i;
}

// Whether ASCII `text` upper-cased is `key` (ASCII, upper-cased).
inline bool equalsUpperAscii(std::string_view text, std::string_view key) {
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 'a' && c <= 'z' ? c - 32 : c) != static_cast<unsigned char>(key[i])) return false;
  }
  return true;
}

#ifndef NDEBUG
// What `build` asks of its entries: keys never empty, upper-cased and distinct.
bool validKeys(std::span<const textMatcher::entry> entries) {
  std::vector<std::string_view> keys;
  std::string upper;
  for (const textMatcher::entry& e : entries) {
    upper.clear();
    appendUpper(upper, e.key);
    if (e.key.empty() || upper != e.key) return false;
    keys.push_back(e.key);
  }
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}
#endif

}  // namespace

textMatcher::textMatcher(std::size_t chunk, bool compareSmallSets)
    : chunk_(std::max<std::size_t>(chunk, 1)), compareSmallSets_(compareSmallSets) {}

void textMatcher::build(std::span<const entry> entries) {
  assert(validKeys(entries));
  entries_.assign(entries.begin(), entries.end());
  startRow_.fill(0);
  // Only the bits of the last build are set: clearing them beats clearing 6 KB.
  for (const std::uint32_t b : startBits_) {
    if (b >> 31 != 0) {
      startTriples_[b & 0x7FFFFFFF] = false;
    } else {
      startPairs_[b] = false;
    }
  }
  startBits_.clear();
  wideStart_ = false;
  punctStart_ = false;
  for (const entry& e : entries_) {
    if (e.key.empty()) continue;  // never given; it would match nothing
    const decoded first = charAt(e.key, 0);
    const char32_t f = fold(first.cp);
    if (f >= 0x80) {
      wideStart_ = true;
      continue;
    }
    punctStart_ = punctStart_ || !kAsciiWord[f];
    std::uint8_t& row = startRow_[f];
    row |= kStarts;
    if (first.len == e.key.size()) {
      row |= kAlone;
      continue;
    }
    const decoded second = charAt(e.key, first.len);
    const char32_t g = fold(second.cp);
    // A text needs a character beyond ASCII there, which `firstPossible` lets pass.
    if (g >= 0x80) continue;
    startPairs_[pairOf(f, g)] = true;
    startBits_.push_back(static_cast<std::uint32_t>(pairOf(f, g)));
    const std::size_t third = first.len + second.len;
    const char32_t h = third == e.key.size() ? 0x80 : fold(charAt(e.key, third).cp);
    if (h >= 0x80) {
      row |= kShort;
    } else {
      startTriples_[tripleOf(f, g, h)] = true;
      startBits_.push_back(static_cast<std::uint32_t>(tripleOf(f, g, h)) | 1u << 31);
    }
  }
  for (char32_t c = 'a'; c <= 'z'; ++c) startRow_[c - 32] = startRow_[c];  // an upper-case byte too
  directIndexed_ = false;
  trieBuilt_ = false;
  text_ = {};
  scanDirect_ = false;
  cands_.clear();
  cur_ = 0;
}

// The keys, when every one is ASCII and they are few and short enough that
// comparing them at a start is cheaper than building the automaton.
void textMatcher::indexDirectKeys() {
  direct_ = false;
  directMaxLen_ = 0;
  directKeys_.clear();
  if (!compareSmallSets_ || entries_.size() > kDirectKeys) return;
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    const std::string_view key = entries_[k].key;
    if (key.empty() || key.size() > kDirectKeyBytes) return;
    std::uint32_t rank = 0;
    for (const char c : key) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x80) return;
      rank += 1 + kMeta[u];
    }
    directKeys_.push_back({static_cast<std::uint32_t>(k), rank, static_cast<std::uint8_t>(key[0])});
    directMaxLen_ = std::max(directMaxLen_, static_cast<std::uint32_t>(key.size()));
  }
  direct_ = true;
}

// Each key as its symbols, last character first, in one shared buffer.
void textMatcher::addKeys(std::span<const entry> entries) {
  std::size_t bytes = 0;
  for (const entry& e : entries) bytes += e.key.size();
  syms_.clear();
  keys_.clear();
  syms_.reserve(bytes);  // never more characters than bytes
  keys_.reserve(entries.size());
  maxDepth_ = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const std::string_view key = entries[k].key;
    const auto off = static_cast<std::uint32_t>(syms_.size());
    for (std::size_t i = 0; i < key.size();) {
      const decoded d = charAt(key, i);
      if (syms_.size() > off) syms_.back() |= boundaryChar(d.cp);  // the one before d
      syms_.push_back(symbol(fold(d.cp), false));
      i += d.len;
    }
    if (syms_.size() == off) continue;  // keys are never empty; one would match nothing
    syms_.back() |= 1;  // a key ends at a boundary
    std::reverse(syms_.begin() + off, syms_.end());
    const auto len = static_cast<std::uint32_t>(syms_.size()) - off;
    keys_.push_back({off, len, escapedLength(key), static_cast<std::uint32_t>(k)});
    maxDepth_ = std::max(maxDepth_, len);
  }
  const std::uint32_t* const base = syms_.data();
  std::sort(keys_.begin(), keys_.end(), [base](const keyRef& x, const keyRef& y) {
    return std::lexicographical_compare(base + x.off, base + x.off + x.len, base + y.off,
                                        base + y.off + y.len);
  });
}

// The trie of the sorted keys, breadth first, so that a node's failure link and
// best terminal come from nodes settled before it. A node's subtree is one
// range of sorted keys, those that end at it first.
void textMatcher::buildTrie() {
  nodes_.clear();
  edges_.clear();
  terms_.clear();
  order_.clear();
  spans_.clear();
  rootByte_.fill(0);
  rootLeads_.fill(false);
  pairs_.reset();
  for (std::size_t c = 0x80; c < rootLeads_.size(); ++c) rootLeads_[c] = true;  // decoded first
  rootNonAscii_ = false;
  nodes_.reserve(syms_.size() + 1);
  spans_.reserve(syms_.size() + 1);
  edges_.reserve(syms_.size());
  order_.reserve(keys_.size());
  for (const keyRef& k : keys_) order_.push_back(k.entry);
  const std::uint32_t* const base = syms_.data();

  nodes_.emplace_back();
  spans_.push_back({0, static_cast<std::uint32_t>(keys_.size()), 0});
  for (std::uint32_t id = 0; id < nodes_.size(); ++id) {
    const span s = spans_[id];
    std::uint32_t lo = s.lo;
    std::uint32_t rank = 0;
    for (; lo < s.hi && keys_[lo].len == s.depth; ++lo) rank = std::max(rank, keys_[lo].rank);
    std::uint32_t out = nodes_[nodes_[id].fail].out;
    // Equal ranks on one chain need keys that fold together (K and the Kelvin
    // sign); the longer occurrence is taken, so the choice is fixed.
    if (lo > s.lo && (out == 0 || rank >= terms_[out - 1].rank)) {
      terms_.push_back({s.depth, rank, s.lo, lo - s.lo});
      out = static_cast<std::uint32_t>(terms_.size());
    }
    nodes_[id].out = id == 0 ? 0 : out;

    nodes_[id].first = static_cast<std::uint32_t>(edges_.size());
    for (std::uint32_t i = lo; i < s.hi;) {
      const std::uint32_t sym = base[keys_[i].off + s.depth];
      std::uint32_t j = i + 1;
      while (j < s.hi && base[keys_[j].off + s.depth] == sym) ++j;
      const auto to = static_cast<std::uint32_t>(nodes_.size());
      nodes_.emplace_back();
      // The longest proper suffix that is a node; every node it can lead to is
      // shallower than `to`, so its edges are in place.
      nodes_[to].fail = id == 0 ? 0 : step(nodes_[id].fail, sym);
      spans_.push_back({i, j, s.depth + 1});
      edges_.push_back({sym, to});
      nodes_[id].filter |= filterBit(sym);
      i = j;
    }
    nodes_[id].count = static_cast<std::uint32_t>(edges_.size()) - nodes_[id].first;
    if (id == 0) indexRootEdges();
  }
  markContinuingPairs();
}

void textMatcher::indexRootEdges() {
  for (std::uint32_t k = 0; k < nodes_[0].count; ++k) {
    const edge& e = edges_[k];
    if (e.sym < 256) {
      rootByte_[e.sym] = e.to;
      // An upper-case byte leads where its folded form does.
      const std::uint32_t c = e.sym >> 1;
      rootLeads_[c] = true;
      if (c >= 'a' && c <= 'z') {
        rootLeads_[c - 32] = true;
        rootByte_[e.sym - 64] = e.to;
      }
    } else {
      rootNonAscii_ = true;
    }
  }
}

void textMatcher::markContinuingPairs() {
  // Which ASCII byte before an ASCII key end continues its one-character node.
  // Such a byte's boundary flag is fixed by the character after it, so the
  // byte alone decides; both cases of each letter are marked.
  for (std::uint32_t k = 0; k < nodes_[0].count; ++k) {
    const edge& e = edges_[k];
    const std::uint32_t c = e.sym >> 1;
    if (c >= 0x80) continue;
    const node& one = nodes_[e.to];
    for (std::uint32_t m = one.first; m < one.first + one.count; ++m) {
      const std::uint32_t b = edges_[m].sym >> 1;
      if (b >= 0x80) continue;
      for (const std::uint32_t sym : {e.sym, c >= 'a' && c <= 'z' ? e.sym - 64 : e.sym}) {
        pairs_[pairIndex(sym, b)] = true;
        if (b >= 'a' && b <= 'z') pairs_[pairIndex(sym, b - 32)] = true;
      }
    }
  }
}

// Whether some key's last character folds to `f`.
inline bool textMatcher::rootLeads(char32_t f) const {
  if (f < 0x80) return rootLeads_[f];
  if (!rootNonAscii_) return false;
  const edge* b = edges_.data() + nodes_[0].first;
  const edge* e = b + nodes_[0].count;
  const edge* it =
      std::lower_bound(b, e, symbol(f, false), [](const edge& x, std::uint32_t s) { return x.sym < s; });
  return it != e && (it->sym >> 1) == f;
}

// The child of `from` along `sym`, or 0 (the root is nobody's child).
inline std::uint32_t textMatcher::child(std::uint32_t from, std::uint32_t sym) const {
  const node& n = nodes_[from];
  if ((n.filter & filterBit(sym)) == 0) return 0;
  const edge* b = edges_.data() + n.first;
  const edge* e = b + n.count;
  if (n.count <= 8) {  // most nodes: a few edges, read in order
    for (; b != e && b->sym <= sym; ++b)
      if (b->sym == sym) return b->to;
    return 0;
  }
  const edge* it = std::lower_bound(b, e, sym, [](const edge& x, std::uint32_t s) { return x.sym < s; });
  return (it != e && it->sym == sym) ? it->to : 0;
}

// The state after `sym` from `from`: the deepest node whose string is a suffix
// of `from`'s followed by `sym`.
inline std::uint32_t textMatcher::step(std::uint32_t from, std::uint32_t sym) const {
  for (;;) {
    if (from == 0) {
      if (sym < 256) return rootByte_[sym];
      return rootNonAscii_ ? child(0, sym) : 0;
    }
    if (const std::uint32_t to = child(from, sym)) return to;
    from = nodes_[from].fail;
  }
}

// Whether a key may begin at `i`, an ASCII byte that follows no word character.
// A character beyond ASCII among the next two lets it pass.
inline bool textMatcher::startsAt(std::string_view t, std::size_t i) const {
  const auto a = static_cast<unsigned char>(t[i]);
  const char32_t f = fold(a);
  const std::uint8_t row = startRow_[a];
  if (row == 0) return false;
  if ((row & kAlone) != 0) return true;
  if (i + 1 == t.size()) return false;
  const auto b = static_cast<unsigned char>(t[i + 1]);
  if (b >= 0x80) return true;
  if (!startPairs_[pairOf(f, fold(b))]) return false;
  if ((row & kShort) != 0) return true;
  if (i + 2 == t.size()) return false;
  const auto c = static_cast<unsigned char>(t[i + 2]);
  return c >= 0x80 || startTriples_[tripleOf(f, fold(b), fold(c))];
}

// Whether a key may begin at `i`, whose byte before is no ASCII word character.
inline bool textMatcher::possibleAt(std::string_view t, std::size_t i) const {
  const auto c = static_cast<unsigned char>(t[i]);
  if (c < 0x80) return startRow_[c] != 0 && startsAt(t, i);
  if (wideStart_) return true;
  // Beyond ASCII only a character that folds into ASCII may begin a key here; a
  // byte that begins no character stands for U+FFFD.
  if (c < 0xC0 || (c < 0xE0 && !kLeadFoldsToAscii[c - 0xC0])) return false;
  return fold(charAt(t, i).cp) < 0x80;
}

std::size_t textMatcher::firstPossible(std::string_view t) const {
#ifdef __SSE2__
  return firstPossibleSse2(t);
#else
  return firstPossibleScalar(t);
#endif
}

// Both go byte by byte, so that no way of cutting bad UTF-8 into characters can
// hide a start: a byte beyond ASCII may be no word character, and may begin one.
std::size_t textMatcher::firstPossibleScalar(std::string_view t) const {
  bool afterWord = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (!afterWord && possibleAt(t, i)) return i;
    afterWord = c < 0x80 && kAsciiWord[c];
  }
  return std::string_view::npos;
}

#ifdef __SSE2__
// Sixteen bytes at a time: which follow no ASCII word byte, and of those, unless
// some key begins with ASCII punctuation, which are word bytes or beyond ASCII.
std::size_t textMatcher::firstPossibleSse2(std::string_view t) const {
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  const std::size_t n = t.size();
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const __m128i toLetters = _mm_set1_epi8(static_cast<char>(0x80 - 'a'));
  const __m128i letters = _mm_set1_epi8(static_cast<char>(-0x80 + 26));
  const __m128i toDigits = _mm_set1_epi8(static_cast<char>(0x80 - '0'));
  const __m128i digits = _mm_set1_epi8(static_cast<char>(-0x80 + 10));
  const __m128i underscore = _mm_set1_epi8('_');
  unsigned before = 0;  // whether the byte before the block is an ASCII word byte
  for (std::size_t at = 0; at < n; at += 16) {
    __m128i block;
    unsigned valid = 0xFFFF;
    if (n - at >= 16) {
      block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    } else {  // the tail, padded with bytes that begin nothing
      alignas(16) unsigned char tail[16] = {};
      std::copy(p + at, p + n, tail);
      block = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
      valid = (1u << (n - at)) - 1;
    }
    // Shifted into the signed range, the letters and the digits are each the
    // lowest run of values: one comparison apiece.
    const __m128i letter =
        _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(block, caseBit), toLetters), letters);
    const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(block, toDigits), digits);
    const __m128i word = _mm_or_si128(_mm_or_si128(letter, digit), _mm_cmpeq_epi8(block, underscore));
    const auto words = static_cast<unsigned>(_mm_movemask_epi8(word));
    const auto wide = static_cast<unsigned>(_mm_movemask_epi8(block));
    unsigned starts = ~(words << 1 | before) & valid;
    if (!punctStart_) starts &= words | wide;
    before = words >> 15;
    for (; starts != 0; starts &= starts - 1) {
      const std::size_t i = at + static_cast<std::size_t>(__builtin_ctz(starts));
      if (possibleAt(t, i)) return i;
    }
  }
  return std::string_view::npos;
}
#endif

void textMatcher::scan(std::string_view t, std::size_t from) {
  from = std::min(from, t.size());
  text_ = t;
  if (!directIndexed_) {
    indexDirectKeys();
    directIndexed_ = true;
  }
  if (direct_ && (from == 0 || static_cast<unsigned char>(t[from - 1]) < 0x80)) {
    scanDirect_ = true;
    pos_ = from;
    directFrom_ = from;
    asciiEnd_ = firstNonAscii(t, from);
    work_ = 0;
    return;
  }
  startAutomaton(from);
}

// Goes on with the automaton from `from`, building it first if need be.
void textMatcher::startAutomaton(std::size_t from) {
  if (!trieBuilt_) {
    addKeys(entries_);
    buildTrie();
    trieBuilt_ = true;
  }
  scanDirect_ = false;
  // Collecting starts at a character boundary in every reading of bad UTF-8:
  // an ASCII byte, or the place after one.
  const std::string_view t = text_;
  from = std::min(from, t.size());
  while (from > 0 && from < t.size() && static_cast<unsigned char>(t[from]) >= 0x80 &&
         static_cast<unsigned char>(t[from - 1]) >= 0x80)
    --from;
  pos_ = from;
  settled_ = from;
  cands_.clear();
  cur_ = 0;
}

// Each possible start in turn, every key with its first byte compared there.
// A start whose key could reach a byte beyond ASCII (which may fold into
// ASCII, or decide the edges) goes to the automaton, and so does the rest of
// a text where the comparing costs more than a bounded amount a byte.
bool textMatcher::nextDirect(occurrence& o) {
  const std::string_view t = text_;
  const std::size_t n = t.size();
  const std::size_t limit = asciiEnd_ == n ? n : asciiEnd_ - std::min<std::size_t>(asciiEnd_, directMaxLen_);
  std::size_t s = pos_;
  while (s < limit) {
    if (s > 0 && kAsciiWord[static_cast<unsigned char>(t[s - 1])]) {
      // No start inside a word, nor at the byte that ends it: the next one may
      // follow that byte.
      while (s < limit && kAsciiWord[static_cast<unsigned char>(t[s])]) ++s;
      ++s;
      continue;
    }
    const std::size_t at = firstPossible(t.substr(s));
    if (at == std::string_view::npos) {
      pos_ = n;
      return false;
    }
    s += at;
    if (s >= limit) break;
    const auto c = static_cast<unsigned char>(t[s]);
    const unsigned char first = c >= 'a' && c <= 'z' ? c - 32 : c;
    // Two ASCII keys that match at one start are one the other's prefix, so
    // the longer one has the higher rank: the highest rank wins alone.
    std::uint32_t best = noEntry;
    std::uint32_t bestRank = 0;
    std::size_t bestLen = 0;
    for (const directKey dk : directKeys_) {
      ++work_;
      if (dk.first != first) continue;
      const std::string_view key = entries_[dk.entry].key;
      work_ += key.size();
      if (key.size() > n - s || !equalsUpperAscii(t.substr(s, key.size()), key)) continue;
      const std::size_t e = s + key.size();
      if (e < n && kAsciiWord[static_cast<unsigned char>(t[e])]) continue;
      if (best == noEntry || dk.rank > bestRank) {
        best = dk.entry;
        bestRank = dk.rank;
        bestLen = key.size();
      }
    }
    if (best != noEntry) {
      o = {s, s + bestLen, best};
      pos_ = s + bestLen;
      return true;
    }
    ++s;
    if (work_ > 16 * (s - directFrom_) + 4096) break;
  }
  if (s >= n) {  // the whole text compared: nothing for the automaton to do
    pos_ = n;
    return false;
  }
  startAutomaton(s);
  return next(o);
}

bool textMatcher::next(occurrence& o) {
  if (scanDirect_) return nextDirect(o);
  if (terms_.empty()) return false;
  for (;;) {
    while (cur_ > 0) {
      const candidate c = cands_[--cur_];
      const std::size_t start = chunkFrom_ + c.offset;
      if (start < pos_) continue;  // inside the previous occurrence
      o = resolve(start, terms_[c.term]);
      pos_ = o.end;
      return true;
    }
    const std::size_t from = std::max(settled_, pos_);
    if (from >= text_.size()) return false;
    settled_ = collect(from);
    cur_ = cands_.size();
  }
}

// Collects the starts from `from` (a character boundary) up to the returned
// end of the chunk at which some key matches with a boundary after it and no
// word character before it, each with the best such key.
std::size_t textMatcher::collect(std::size_t from) {
  const std::string_view t = text_;
  const std::size_t n = t.size();
  // A state depends on at most maxDepth_ characters after its position, so
  // reading starts that far past the chunk's end; a chunk at least sixteen
  // times as long keeps that overlap small. Offsets in a chunk fit 32 bits.
  const std::size_t len =
      std::min(std::max(chunk_, std::size_t{16} * maxDepth_), std::size_t{1} << 31);
  const std::size_t end = n - from <= len ? n : boundaryFrom(t, from + len);
  std::size_t top = end;
  for (std::uint32_t k = 0; k < maxDepth_ && top < n; ++k) top += charAt(t, top).len;

  chunkFrom_ = from;
  cands_.clear();
  std::size_t i = top;
  std::uint32_t s = 0;
  std::uint32_t pending = 0;  // the `out` of a start at `i`, until its left neighbour is known
  const auto* bytes = reinterpret_cast<const unsigned char*>(t.data());
  while (i > from) {
    if (s == 0) {
      // The common case: ASCII that ends no key, or none before what follows
      // it, leaves the root where it is (and at the root no start is pending).
      for (; i > from; --i) {
        const unsigned char c = bytes[i - 1];
        if (!rootLeads_[c]) continue;
        if (c >= 0x80) break;
        const bool boundaryAfter = i == n || boundaryChar(charAt(t, i).cp);
        const unsigned sym = c << 1 | static_cast<unsigned>(boundaryAfter);
        const std::uint32_t to = rootByte_[sym];
        if (to == 0) continue;
        // A one-character node that holds no key and that the byte before does
        // not continue falls back to the root at once: as if it had stayed.
        if (nodes_[to].out != 0 || i - 1 == from) break;
        const unsigned char b = bytes[i - 2];
        if (b >= 0x80 || pairs_[pairIndex(sym, b)]) break;
      }
      if (i == from) break;
    }
    const decoded d = charBefore(t, i);
    if (pending != 0) {
      if (!wordChar(d.cp)) cands_.push_back({static_cast<std::uint32_t>(i - from), pending - 1});
      pending = 0;
    }
    const char32_t f = fold(d.cp);
    if (s == 0 && !rootLeads(f)) {
      i -= d.len;
      continue;
    }
    // Whether a boundary follows is asked only here, of the character at `i`;
    // the end of the text counts as one.
    const bool boundaryAfter = i == n || boundaryChar(charAt(t, i).cp);
    s = step(s, symbol(f, boundaryAfter));
    i -= d.len;
    if (i < end) pending = nodes_[s].out;
  }
  if (pending != 0 && (from == 0 || !wordChar(charBefore(t, from).cp)))
    cands_.push_back({0, pending - 1});
  return end;
}

// The end of a candidate and the entry it stands for.
textMatcher::occurrence textMatcher::resolve(std::size_t start, const terminal& term) {
  std::size_t e = start;
  for (std::uint32_t k = 0; k < term.depth; ++k) e += charAt(text_, e).len;
  occurrence o{start, e, noEntry};
  // Only an occurrence whose upper-cased form is a key stands for an entry; the
  // keys that can be are those that fold like it, all on this terminal.
  upper_.clear();
  appendUpper(upper_, text_.substr(start, e - start));
  for (std::uint32_t k = term.first; k < term.first + term.count; ++k) {
    if (entries_[order_[k]].key == upper_) {
      o.entry = order_[k];
      break;
    }
  }
  return o;
}

}  // namespace nimbrel
