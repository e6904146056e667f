// Acknowledgements that the relay writes itself: AA after a message was stored
// (--to-dir), AE when sending again may succeed, AR for a refused frame.
#pragma once

#include <nimbrel/nimbrel.hpp>

#include <chrono>
#include <string>
#include <string_view>

#include "hl7/header.h"

namespace nimbrel::relay {

// What became of a frame, as far as the answer to its sender goes.
enum class fate {
  oversize,     // larger than --max-message, or past --max-buffered: refused unread
  notMessage,   // does not begin with an MSH segment: refused unread (kNoMshText)
  refused,      // the library could not de-identify it (see nimbrel::errorKind)
  unstored,     // --to-dir: its file could not be written
  stored,       // --to-dir: its file is on disk
  undelivered,  // --to: the downstream did not take it
  delivered,    // --to: the downstream's own ACK goes back
};

// The acknowledgement code that the relay writes for `f`, with `why` the kind
// of a refusal: AA once stored; AE when sending again may succeed (the
// downstream, the disk, or the library for want of memory or by an internal
// failure); AR for faults of the frame itself (too large, or no HL7 message in
// it). "" when delivered: the relay writes no ACK of its own then.
std::string_view ackCode(fate f, nimbrel::errorKind why = nimbrel::errorKind::none);

// Whether `message` begins, after its leading run of control bytes, spaces and
// byte-order marks, with an MSH segment ("MSH" and a separator byte). Anything
// else is no message the downstream could parse or acknowledge.
bool beginsWithMsh(std::string_view message);

inline constexpr std::string_view kNoMshText = "the frame does not begin with an MSH segment";

// MSA-n of an acknowledgement (n >= 1), cut at the MSA segment's own field
// separator: MSA-1 is the code, MSA-2 the control ID of the message answered.
// "" when it has no MSA segment or the field is absent.
std::string_view msaField(std::string_view ack, std::size_t n);

// MSA-1 of an acknowledgement: its code.
inline std::string_view msaCode(std::string_view ack) { return msaField(ack, 1); }

// Whether `ack` may answer the message whose MSH-10 is `controlId`: its MSA-2
// is that control ID, or empty (a downstream that leaves it out is taken at its
// word, as it always was).
bool answers(std::string_view ack, std::string_view controlId);

// A whole acknowledgement message, without MLLP framing:
//   MSH|^~\&|<MSH-5>|<MSH-6>|<MSH-3>|<MSH-4>|<now, UTC>||ACK^<trigger>^ACK|<controlId>|<MSH-11>|<MSH-12>
//   MSA|<code>|<MSH-10>|<text>
// in the message's own separators (`h`, see readMshHeader), each segment ended
// by a carriage return.
// `text` is escaped where it holds a separator; an empty text leaves MSA-3 out.
std::string buildAck(const mshHeader& h, std::string_view code, std::string_view text, std::string_view controlId,
                     std::chrono::system_clock::time_point now);

}  // namespace nimbrel::relay
