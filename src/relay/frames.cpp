#include "relay/frames.h"

#include <algorithm>
#include <cstring>

namespace nimbrel::relay {
namespace {

constexpr std::size_t kInitial = 4096;        // enough for most messages and every ACK
constexpr std::size_t kMinRead = 4096;        // never offer less room than this to a read
constexpr std::size_t kShrinkAbove = 1 << 16;  // give back a buffer that a large frame grew

const char* find(const std::vector<char>& buf, std::size_t from, std::size_t to, char c) {
  if (from >= to) return nullptr;
  return static_cast<const char*>(std::memchr(buf.data() + from, c, to - from));
}

}  // namespace

frameReader::frameReader(std::size_t maxMessage) : maxMessage_(maxMessage) {}

std::span<char> frameReader::space() {
  if (begin_ == end_) {
    begin_ = scan_ = end_ = 0;
    if (buf_.size() > kShrinkAbove) std::vector<char>(kInitial).swap(buf_);
  }
  if (buf_.size() - end_ < kMinRead && begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    scan_ -= begin_;
    end_ -= begin_;
    begin_ = 0;
  }
  if (buf_.size() - end_ < kMinRead) {
    // A whole frame at the limit fits: start byte, maxMessage + 1 bytes (the
    // last may be a 0x1C whose 0x0D is still to come), and a read's room.
    const std::size_t limit = maxMessage_ + 2 + kMinRead;
    buf_.resize(std::min(std::max(buf_.size() * 2, kInitial), std::max(limit, end_ + kMinRead)));
  }
  return {buf_.data() + end_, buf_.size() - end_};
}

void frameReader::commit(std::size_t n) { end_ += n; }

frameReader::event frameReader::next() {
  message_ = {};
  for (;;) {
    if (!open_) {
      const char* start = find(buf_, begin_, end_, kStartBlock);
      if (start == nullptr) {
        skipped_ += end_ - begin_;
        begin_ = scan_ = end_;
        return event::more;
      }
      const auto at = static_cast<std::size_t>(start - buf_.data());
      skipped_ += at - begin_;
      begin_ = at;
      scan_ = at + 1;
      open_ = true;
    }
    const char* stop = find(buf_, scan_, end_, kEndBlock[0]);
    const std::size_t to = stop == nullptr ? end_ : static_cast<std::size_t>(stop - buf_.data());
    if (const char* again = find(buf_, scan_, to, kStartBlock); again != nullptr) {
      const auto at = static_cast<std::size_t>(again - buf_.data());
      skipped_ += at - begin_;
      begin_ = at;
      scan_ = at + 1;
      continue;
    }
    if (stop != nullptr && to + 1 < end_ && buf_[to + 1] != kEndBlock[1]) {
      scan_ = to + 1;  // a lone 0x1C belongs to the message
      continue;
    }
    const std::size_t body = begin_ + 1;
    if (stop == nullptr || to + 1 == end_) {
      scan_ = to;
      if (end_ - body <= maxMessage_ + 1) return event::more;
      message_ = {buf_.data() + body, maxMessage_};
      return event::oversize;
    }
    if (to - body > maxMessage_) {
      message_ = {buf_.data() + body, maxMessage_};
      return event::oversize;
    }
    message_ = {buf_.data() + body, to - body};
    begin_ = scan_ = to + 2;
    open_ = false;
    return event::frame;
  }
}

}  // namespace nimbrel::relay
