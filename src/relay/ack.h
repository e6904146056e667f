// Acknowledgements that the relay writes itself: AA after a message was stored
// (--to-dir), AE when the downstream did not take it, AR for a refused frame.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "hl7/header.h"

namespace nimbrel::relay {

// A whole acknowledgement message, without MLLP framing:
//   MSH|^~\&|<MSH-5>|<MSH-6>|<MSH-3>|<MSH-4>|<now, UTC>||ACK^<trigger>^ACK|<controlId>|<MSH-11>|<MSH-12>
//   MSA|<code>|<MSH-10>|<text>
// in the message's own separators (`h`, see readMshHeader), each segment ended
// by a carriage return.
// `text` is escaped where it holds a separator; an empty text leaves MSA-3 out.
std::string buildAck(const mshHeader& h, std::string_view code, std::string_view text, std::string_view controlId,
                     std::chrono::system_clock::time_point now);

}  // namespace nimbrel::relay
