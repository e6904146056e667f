// The short loads under the engine's hash and copies, against the library calls
// they stand for, at every length and place that their branches split on.
#include "scrub/keyed/hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "scrub/keyed/unicode.h"

namespace nimbrel {
namespace {

// Bytes that differ at every place, the high ones included, and no zero.
std::string bytesOfLength(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(0x41 + 37 * i % 190));
  return s;
}

// `s` in a heap block of exactly its size, so that the sanitizers catch a read
// past its end (a std::string has its terminator and spare room there).
struct exact {
  explicit exact(std::string_view s) : bytes(new char[s.size()]), size(s.size()) { std::memcpy(bytes.get(), s.data(), s.size()); }
  std::string_view view() const { return {bytes.get(), size}; }
  std::unique_ptr<char[]> bytes;
  std::size_t size;
};

TEST(ShortLoads, MatchMemcpyAtEveryLength) {
  for (std::size_t n = 0; n <= 40; ++n) {
    const std::string src = bytesOfLength(n);
    const exact in(src);
    if (n < 8) {
      std::uint64_t want = 0;
      std::memcpy(&want, src.data(), n);
      EXPECT_EQ(loadTail(in.view().data(), n), want) << n;
    }
    std::string dst(n + 2, '#');
    copyShort(dst.data() + 1, in.view().data(), n);
    EXPECT_EQ(dst, "#" + src + "#") << n;
    std::string words(n + 10, '#');
    copyWords(words.data(), in.view());
    EXPECT_EQ(words.substr(0, n), src) << n;
  }
}

TEST(ShortLoads, HoldsByteAsFindDoes) {
  for (std::size_t n = 0; n <= 24; ++n) {
    std::string s(n, 'a');
    EXPECT_FALSE(holdsByte(exact(s).view(), '\\')) << n;
    EXPECT_FALSE(holdsByte(exact(s).view(), '\0')) << n;  // the tail's padding is no byte of the value
    for (std::size_t at = 0; at < n; ++at) {
      std::string t = s;
      t[at] = '\\';
      EXPECT_TRUE(holdsByte(exact(t).view(), '\\')) << n << " " << at;
      t[at] = '\xDC';  // the escape character's byte with the high bit set
      EXPECT_FALSE(holdsByte(exact(t).view(), '\\')) << n << " " << at;
      EXPECT_TRUE(holdsByte(exact(t).view(), '\xDC')) << n << " " << at;
    }
  }
}

TEST(ShortLoads, UpperAsciiAtEveryPlace) {
  for (std::size_t n = 0; n <= 20; ++n) {
    const std::string s(n, 'Z');
    EXPECT_TRUE(upperAscii(s)) << n;
    for (std::size_t at = 0; at < n; ++at) {
      for (const char c : {'a', 'z', '\x80', '\xFF', '\xE1'}) {
        std::string t = s;
        t[at] = c;
        EXPECT_FALSE(upperAscii(exact(t).view())) << n << " " << at << " " << static_cast<int>(c);
      }
      for (const char c : {'`', '{', '@', '[', '\0', '~'}) {
        std::string t = s;
        t[at] = c;
        EXPECT_TRUE(upperAscii(exact(t).view())) << n << " " << at << " " << static_cast<int>(c);
      }
    }
  }
}

}  // namespace
}  // namespace nimbrel
