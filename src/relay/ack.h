// Acknowledgements that the relay writes itself: AA after a message was stored
// (--to-dir), AE when the downstream did not take it, AR for a refused frame.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>

namespace nimbrel::relay {

// The parts of a message's MSH segment that an acknowledgement echoes, as views
// into the message. Without an MSH segment: the default separators and empty
// fields.
struct header {
  char fs = '|';
  std::string_view encoding = "^~\\&";  // MSH-2 as written
  char comp = '^', rep = '~', esc = '\\', sub = '&';
  std::array<std::string_view, 13> fields{};  // fields[n] is MSH-n, for n from 3 to 12
};

// The first MSH segment of `message`: a line that, after its leading control
// bytes, spaces and byte-order marks, begins with "MSH" and a separator byte
// (0x21 to 0x7E, not a letter, digit or underscore). The field separator is that
// byte, the encoding characters are the rest of MSH-2 (a missing one keeps its
// default), exactly as the de-identifier reads them.
header readHeader(std::string_view message);

// Whether `message` begins, after its leading run of control bytes, spaces and
// byte-order marks, with an MSH segment ("MSH" and a separator byte). Anything
// else is no message the downstream could parse or acknowledge.
bool beginsWithMsh(std::string_view message);

// MSA-1 of an acknowledgement: the field after "MSA" and the separator; "" when
// it has no MSA segment.
std::string_view ackCode(std::string_view ack);

inline constexpr std::string_view kNoMshText = "the frame does not begin with an MSH segment";

// A whole acknowledgement message, without MLLP framing:
//   MSH|^~\&|<MSH-5>|<MSH-6>|<MSH-3>|<MSH-4>|<now, UTC>||ACK^<trigger>^ACK|<controlId>|<MSH-11>|<MSH-12>
//   MSA|<code>|<MSH-10>|<text>
// in the message's own separators, each segment ended by a carriage return.
// `text` is escaped where it holds a separator; an empty text leaves MSA-3 out.
std::string buildAck(const header& h, std::string_view code, std::string_view text, std::string_view controlId,
                     std::chrono::system_clock::time_point now);

}  // namespace nimbrel::relay
