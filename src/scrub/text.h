// Free-text replacement: every recorded value that occurs as a whole word.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scrub/memory.h"

namespace nimbrel {

// All keys of one replacement memory, as a trie over case-folded code points.
// Immutable once built; one message builds it at most once.
class textPattern {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  // Keys are the memory's keys: valid UTF-8, never empty.
  explicit textPattern(const replacementMemory& memory);

  struct occurrence {
    std::size_t start = npos;  // npos: none
    std::size_t end = npos;
  };

  // The first whole-word occurrence that starts at or after `from`, a character
  // boundary of `t`. It is a key matched under simple case folding, with no word
  // character before it in `t` and, after it, the end of `t` or a character that
  // is no letter, mark, number, underscore or U+FFFD. Of the keys that match at one
  // start, the one with the longest escaped form wins: in practice the longest.
  occurrence find(std::string_view t, std::size_t from) const;

 private:
  struct edge {
    char32_t cp;
    std::uint32_t to;
  };
  struct node {
    std::uint32_t first = 0;  // its edges: edges_[first, first + count), sorted by cp
    std::uint32_t count = 0;
    std::uint32_t rank = 0;  // best escaped length of a key ending here; 0: none
  };

  std::uint32_t step(std::uint32_t from, char32_t folded) const;
  std::size_t endAt(std::string_view t, std::size_t at, std::uint32_t first) const;

  std::vector<node> nodes_;  // nodes_[0] is the root
  std::vector<edge> edges_;
  std::array<std::uint32_t, 128> rootAscii_{};  // root's ASCII edges; 0: none
};

}  // namespace nimbrel
