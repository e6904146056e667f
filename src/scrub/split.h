// Splitting on a one-byte separator: every occurrence cuts, empty pieces stay, an
// empty string is one empty piece, and joining with the same byte gives the input.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// The first `c` at or after `from`, or npos. Pieces of HL7 are short: a plain loop
// beats memchr's set-up there, which takes over for long ones.
inline std::size_t findByte(std::string_view s, char c, std::size_t from) {
  const std::size_t stop = std::min(s.size(), from + 16);
  for (std::size_t i = from; i < stop; ++i)
    if (s[i] == c) return i;
  if (stop == s.size()) return std::string_view::npos;
  return s.find(c, stop);
}

inline void splitInto(std::string_view s, char sep, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

inline std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  splitInto(s, sep, out);
  return out;
}

// The pieces of a split, held inline while they are few: the per-value hot path
// then allocates nothing for them.
class splitView {
 public:
  splitView(std::string_view s, char sep) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t at = findByte(s, sep, start);
      if (at == std::string_view::npos) {
        push(s.substr(start));
        return;
      }
      push(s.substr(start, at - start));
      start = at + 1;
    }
  }

  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  std::string_view& operator[](std::size_t i) { return data()[i]; }
  const std::string_view& operator[](std::size_t i) const { return data()[i]; }
  std::string_view* begin() { return data(); }
  std::string_view* end() { return data() + n_; }
  const std::string_view* begin() const { return data(); }
  const std::string_view* end() const { return data() + n_; }

 private:
  static constexpr std::size_t kInline = 16;

  std::string_view* data() { return n_ <= kInline ? inline_.data() : heap_.data(); }
  const std::string_view* data() const { return n_ <= kInline ? inline_.data() : heap_.data(); }

  void push(std::string_view p) {
    if (n_ < kInline) {
      inline_[n_++] = p;
      return;
    }
    if (n_ == kInline) heap_.assign(inline_.begin(), inline_.end());
    heap_.push_back(p);
    ++n_;
  }

  std::array<std::string_view, kInline> inline_;
  std::vector<std::string_view> heap_;
  std::size_t n_ = 0;
};

template <typename Pieces>
std::string join(const Pieces& pieces, char sep) {
  std::size_t n = pieces.empty() ? 0 : pieces.size() - 1;
  for (const auto& p : pieces) n += std::string_view(p).size();
  std::string out;
  out.reserve(n);
  bool first = true;
  for (const auto& p : pieces) {
    if (!first) out.push_back(sep);
    first = false;
    out.append(std::string_view(p));
  }
  return out;
}

inline bool isHl7Null(std::string_view s) { return s == "\"\""; }

}  // namespace nimbrel
