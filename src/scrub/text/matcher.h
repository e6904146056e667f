// Whole-word occurrences of many keys in free text, in time linear in the text
// for any key set.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// An Aho-Corasick automaton over the keys read backwards, as simple-case-folded
// code points that also carry whether a boundary follows them. Reading a text
// from its end, the state at each position names every key that matches there
// and ends at a boundary; each node knows the best of those, so every start is
// settled in constant time, and a forward pass then takes the leftmost ones.
// One object serves message after message: `build` and `scan` reuse its storage.
// `build` only indexes how keys begin; the automaton is made by the first scan,
// so texts that `firstPossible` turns away never pay for it.
class textMatcher {
 public:
  static constexpr std::uint32_t noEntry = UINT32_MAX;
  static constexpr std::size_t defaultChunk = std::size_t{64} << 10;

  struct entry {
    std::string_view key;  // upper-cased valid UTF-8, never empty
    std::string_view replacement;
  };
  struct occurrence {
    std::size_t start = 0;
    std::size_t end = 0;
    // The entry whose key is the upper-cased occurrence; noEntry when it matched
    // a key only through case folding (a Kelvin sign for a K).
    std::uint32_t entry = noEntry;
    bool operator==(const occurrence&) const = default;
  };

  // `chunk`: bytes of text settled per step of a scan, raised to sixteen times
  // the longest key's length in characters; the scan's scratch holds at most
  // 8 bytes per byte of a chunk. Any value gives the same occurrences.
  // `compareSmallSets`: whether a small set of ASCII keys is compared at each
  // possible start of ASCII text instead of building the automaton (a message's
  // keys are new each time, and building costs more than the comparing saves);
  // either way gives the same occurrences.
  explicit textMatcher(std::size_t chunk = defaultChunk, bool compareSmallSets = true);

  // Replaces the key set by `entries`, whose keys are distinct. The views are
  // kept, not copied: their bytes must stay as they are until the next build.
  void build(std::span<const entry> entries);

  // The entries of the last build, in the order given.
  std::span<const entry> entries() const { return entries_; }

  // A place in `t` before which no key occurs (as `next` defines an
  // occurrence), or npos when none occurs anywhere: the first place, following
  // no word character, where the first three characters of some key could
  // begin. Reads each byte of `t` at most once, and is much cheaper than a scan.
  std::size_t firstPossible(std::string_view t) const;
  // Its two ways, which give the same place: one byte at a time, and sixteen
  // (where the processor has SSE2, and then the one `firstPossible` takes).
  std::size_t firstPossibleScalar(std::string_view t) const;
#ifdef __SSE2__
  std::size_t firstPossibleSse2(std::string_view t) const;
#endif

  // Starts a scan of `t`, which must stay alive and unchanged until it ends;
  // no occurrence is looked for before `from` (see firstPossible).
  void scan(std::string_view t, std::size_t from = 0);

  // The next occurrence of the scan, or false when there is none. An
  // occurrence is the leftmost start, at or after the end of the previous one,
  // where a key matches under simple case folding with no word character
  // before it in `t` and the end of `t` or a character that is no letter, mark,
  // number, underscore or U+FFFD after it. Of the keys that match at that start
  // the one with the longest escaped form (as a regular expression literal)
  // wins, and of equal ones the longest occurrence.
  bool next(occurrence& o);

 private:
  struct node {
    std::uint32_t first = 0;  // edges_[first, first + count), sorted by symbol
    std::uint32_t count = 0;
    std::uint32_t fail = 0;
    std::uint32_t out = 0;  // 1 + the best terminal on the suffix chain; 0: none
    std::uint64_t filter = 0;  // a bit for each edge's symbol, hashed: most misses end here
  };
  struct edge {
    std::uint32_t sym;
    std::uint32_t to;
  };
  struct terminal {
    std::uint32_t depth;  // characters
    std::uint32_t rank;   // the best escaped length among its entries
    std::uint32_t first;  // its entries: order_[first, first + count)
    std::uint32_t count;
  };
  struct candidate {
    std::uint32_t offset;  // of its start from the chunk's
    std::uint32_t term;
  };

  struct directKey {
    std::uint32_t entry;
    std::uint32_t rank;  // its escaped length
    std::uint8_t first;  // its first byte
  };

  bool startsAt(std::string_view t, std::size_t i) const;
  bool possibleAt(std::string_view t, std::size_t i) const;
  bool rootLeads(char32_t folded) const;
  std::uint32_t child(std::uint32_t from, std::uint32_t sym) const;
  std::uint32_t step(std::uint32_t from, std::uint32_t sym) const;
  void addKeys(std::span<const entry> entries);
  void buildTrie();
  // The root's edges in the tables that the first byte of a key is looked up in.
  void indexRootEdges();
  // The pairs of ASCII bytes of which the first continues a one-character node.
  void markContinuingPairs();
  void indexDirectKeys();
  void startAutomaton(std::size_t from);
  bool nextDirect(occurrence& o);
  std::size_t collect(std::size_t from);
  occurrence resolve(std::size_t start, const terminal& term);

  std::size_t chunk_;
  std::vector<entry> entries_;
  std::vector<node> nodes_;  // nodes_[0] is the root; breadth first
  std::vector<edge> edges_;
  std::vector<terminal> terms_;
  std::vector<std::uint32_t> order_;  // entry indexes, sorted by folded key
  std::array<std::uint32_t, 256> rootByte_{};  // root's child by ASCII byte << 1 | boundary
  // By byte: whether an ASCII byte (either case) ends some key; true for the
  // bytes of other characters, which are decoded before anything is known.
  std::array<bool, 256> rootLeads_{};
  std::bitset<1 << 15> pairs_;  // by root symbol of an ASCII byte << 7 | ASCII byte before it
  bool rootNonAscii_ = false;  // whether some root edge is for a non-ASCII character
  std::uint32_t maxDepth_ = 0;
  bool trieBuilt_ = false;

  // How keys begin, for `firstPossible`. By ASCII first byte, either case: whether
  // some key begins with it (kStarts), is that one character alone (kAlone), or
  // has two characters only or a third that folds beyond ASCII (kShort, judged
  // by the pair). Then the folded ASCII pairs and (hashed) triples that keys
  // begin with; whether some key's first character folds beyond ASCII, and
  // whether some key begins with ASCII that is no word character.
  static constexpr std::uint8_t kStarts = 1, kAlone = 2, kShort = 4;
  std::array<std::uint8_t, 128> startRow_{};
  std::bitset<1 << 14> startPairs_;
  std::bitset<1 << 15> startTriples_;
  bool wideStart_ = false;
  bool punctStart_ = false;
  std::vector<std::uint32_t> startBits_;  // the bits set: a pair's index, a triple's with the top bit

  // The keys to compare, when they are few, short and ASCII (direct_); made by
  // the first scan after a build. Otherwise the automaton serves.
  static constexpr std::size_t kDirectKeys = 64, kDirectKeyBytes = 64;
  bool compareSmallSets_;
  bool directIndexed_ = false;
  bool direct_ = false;
  std::uint32_t directMaxLen_ = 0;  // bytes of the longest key
  std::vector<directKey> directKeys_;

  // Scratch of `build`.
  struct keyRef {
    std::uint32_t off, len, rank, entry;
  };
  struct span {
    std::uint32_t lo, hi, depth;
  };
  std::vector<std::uint32_t> syms_;
  std::vector<keyRef> keys_;
  std::vector<span> spans_;

  // State of the scan.
  std::string_view text_;
  std::size_t pos_ = 0;       // no occurrence may start before it
  std::size_t settled_ = 0;   // every start before it has been collected
  std::size_t chunkFrom_ = 0;
  std::vector<candidate> cands_;  // the current chunk's, last start first
  std::size_t cur_ = 0;           // cands_[0, cur_) are still to be taken
  // A direct scan: every byte of text_[directFrom_ - 1, asciiEnd_) is ASCII;
  // `work_` counts the key bytes compared, held to a bound linear in the text.
  bool scanDirect_ = false;
  std::size_t directFrom_ = 0;
  std::size_t asciiEnd_ = 0;
  std::size_t work_ = 0;
  std::string upper_;
};

}  // namespace nimbrel
