// MLLP framing: each message travels as 0x0B, the message, 0x1C 0x0D.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace nimbrel::relay {

inline constexpr char kStartBlock = 0x0B;
inline constexpr std::string_view kEndBlock = "\x1C\r";

// Cuts a byte stream into frames, holding at most one frame of `maxMessage`
// bytes plus one read's slack. Reuses its buffer: no allocation per frame once
// the buffer has grown to the largest frame seen (and it shrinks back after a
// large one). Bytes outside frames are skipped and counted; a start byte inside
// an open frame abandons that frame (a sender that broke off and began again),
// whose bytes count as skipped too. A 0x1C not followed by 0x0D is message text.
class frameReader {
 public:
  enum class event { more, frame, oversize };

  explicit frameReader(std::size_t maxMessage);

  // Free space to read into; then `commit` how much was read.
  std::span<char> space();
  void commit(std::size_t n);

  // The next event in what has been read: `frame` (see `message`), `oversize`
  // (an open frame grew past the maximum; the stream cannot be trusted any
  // more), or `more` (read again).
  event next();

  // After `frame`: the message, valid until the next call of `next` or `space`.
  // After `oversize`: the frame's first bytes, for reading its header.
  std::string_view message() const { return message_; }

  // Whether a frame has begun and not yet ended.
  bool midFrame() const { return open_; }

  // The open frame's bytes read so far, start byte included; empty when none.
  // Valid until the next call of `space`.
  std::string_view pending() const {
    return open_ ? std::string_view(buf_.data() + begin_, end_ - begin_) : std::string_view();
  }

  // Bytes skipped outside frames so far.
  std::uint64_t skipped() const { return skipped_; }

 private:
  std::size_t maxMessage_;
  std::vector<char> buf_;
  std::size_t begin_ = 0;  // first byte not yet consumed (the start byte of an open frame)
  std::size_t scan_ = 0;   // where the search for the end of the open frame resumes
  std::size_t end_ = 0;    // end of the bytes read
  bool open_ = false;
  std::uint64_t skipped_ = 0;
  std::string_view message_;
};

}  // namespace nimbrel::relay
