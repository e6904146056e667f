#include "relay/frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace nimbrel::relay {
namespace {

// Feeds `stream` in pieces of `chunk` bytes and describes every event: the
// message of a frame in brackets, "oversize", and the bytes skipped at the end.
std::string cut(std::string_view stream, std::size_t chunk, std::size_t maxMessage = 64) {
  frameReader r(maxMessage);
  std::string seen;
  while (true) {
    const frameReader::event e = r.next();
    if (e == frameReader::event::frame) {
      seen.append("[").append(r.message()).append("]");
      continue;
    }
    if (e == frameReader::event::oversize) {
      seen += "oversize";
      break;
    }
    if (stream.empty()) break;
    std::span<char> room = r.space();
    const std::size_t n = std::min({chunk, room.size(), stream.size()});
    std::memcpy(room.data(), stream.data(), n);
    r.commit(n);
    stream.remove_prefix(n);
  }
  return seen + " skipped " + std::to_string(r.skipped()) + (r.midFrame() ? " open" : "");
}

TEST(RelayFrames, CutsFramesWhateverTheReadSizes) {
  const struct {
    std::string stream;
    std::string expected;
  } cases[] = {
      {"\x0b" "MSH|a\r\x1c\r", "[MSH|a\r] skipped 0"},
      {"\x0b" "one\x1c\r\x0b" "two\x1c\r", "[one][two] skipped 0"},
      {"\x0b\x1c\r", "[] skipped 0"},
      // Bytes outside frames are skipped and counted.
      {"junk\r\n\x0b" "a\x1c\rmore\x0b" "b\x1c\r\x1c\r", "[a][b] skipped 12"},
      // A lone 0x1C is message text; so is a 0x0D that does not follow 0x1C.
      {"\x0b" "a\x1c" "b\rc\x1c\r", "[a\x1c" "b\rc] skipped 0"},
      // A start byte inside a frame abandons it.
      {"\x0b" "broken\x0b" "whole\x1c\r", "[whole] skipped 7"},
      // A frame still open at the end.
      {"\x0b" "partial", " skipped 0 open"},
      {"\x0b" "partial\x1c", " skipped 0 open"},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {1, 2, 3, 1000}) EXPECT_EQ(cut(c.stream, chunk), c.expected) << "chunk " << chunk;
  }
}

TEST(RelayFrames, RefusesAFrameOverTheLimit) {
  const std::string at = std::string(1, '\x0b') + std::string(64, 'x') + "\x1c\r";
  const std::string over = std::string(1, '\x0b') + std::string(65, 'x') + "\x1c\r";
  for (std::size_t chunk : {1, 7, 1000}) {
    EXPECT_EQ(cut(at, chunk), "[" + std::string(64, 'x') + "] skipped 0");
    EXPECT_EQ(cut(over, chunk).substr(0, 8), "oversize");
    // Never ended: refused once it cannot fit any more, not at the end of the stream.
    EXPECT_EQ(cut(std::string(1, '\x0b') + std::string(10000, 'x'), chunk).substr(0, 8), "oversize");
  }
}

TEST(RelayFrames, GrowsForALargeFrameAndShrinksAfterIt) {
  const std::size_t big = 1 << 20;
  frameReader r(big);
  const std::string frame = std::string(1, '\x0b') + std::string(big, 'x') + "\x1c\r";
  std::string_view rest = frame;
  while (r.next() != frameReader::event::frame) {
    ASSERT_FALSE(rest.empty());
    std::span<char> room = r.space();
    const std::size_t n = std::min(room.size(), rest.size());
    std::memcpy(room.data(), rest.data(), n);
    r.commit(n);
    rest.remove_prefix(n);
  }
  EXPECT_EQ(r.message().size(), big);
  EXPECT_LE(r.space().size(), 8192U);
}

}  // namespace
}  // namespace nimbrel::relay
