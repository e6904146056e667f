/*
 * Compares HL7 acknowledgements byte for byte, segment ends included, with the clock and the new
 * control ID held constant so that the expected strings can be literals. Two tests run a raw
 * message through header parsing and then ACK building; the last checks separately how a frame's
 * fate and error kind choose the code that such an ACK would carry.
 */
#include "relay/ack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace nimbrel::relay {
namespace {

// 2024-03-12 08:30:00 UTC.
const auto kNow = std::chrono::system_clock::from_time_t(1710232200);

std::string ackFor(std::string_view message, std::string_view code = "AE", std::string_view text = "why") {
  return buildAck(readMshHeader(message), code, text, "NIMBREL1", kNow);
}

// Sender and receiver change places: ADT|HOSP|LAB|CLIN returns as LAB|CLIN|ADT|HOSP. The incoming
// MSH-10 (C42) moves to MSA-2, and NIMBREL1 takes its place in the new header. The trigger event
// survives, so ADT^A01^ADT_A01 gives ACK^A01^ACK, while a missing type gives a bare ACK.
TEST(RelayAck, EchoesTheHeaderInTheMessagesOwnSeparators) {
  const struct {
    std::string message;
    std::string ack;
  } cases[] = {
      {"MSH|^~\\&|ADT|HOSP|LAB|CLIN|20240312||ADT^A01^ADT_A01|C42|P|2.5.1\rPID|1\r",
       "MSH|^~\\&|LAB|CLIN|ADT|HOSP|20240312083000+0000||ACK^A01^ACK|NIMBREL1|P|2.5.1\rMSA|AE|C42|why\r"},
      // Other separators, LF line ends, a byte-order mark and a short MSH.
      {"\xEF\xBB\xBFMSH#*@!%#A#F#B#G#T##ORU*R01#X9#T\nOBX#1\n",
       "MSH#*@!%#B#G#A#F#20240312083000+0000##ACK*R01*ACK#NIMBREL1#T#\rMSA#AE#X9#why\r"},
      {"MSH|^~\\&|A|B\r", "MSH|^~\\&|||A|B|20240312083000+0000||ACK|NIMBREL1||\rMSA|AE||why\r"},
      // MSH after other lines; "MSHX" is no header.
      {"EVN|A01\rMSHX|no\rMSH|^~|S|||||||Z7\r", "MSH|^~|||S||20240312083000+0000||ACK|NIMBREL1||\rMSA|AE|Z7|why\r"},
      // No header at all: the default separators.
      {"hello", "MSH|^~\\&|||||20240312083000+0000||ACK|NIMBREL1||\rMSA|AE||why\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(ackFor(c.message), c.ack) << c.message;
}

TEST(RelayAck, EscapesSeparatorsInItsText) {
  EXPECT_EQ(ackFor("MSH|^~\\&|||||||||P|2.5\r", "AR", "a|b^c~d\\e&f"),
            "MSH|^~\\&|||||20240312083000+0000||ACK|NIMBREL1|P|2.5\rMSA|AR||a\\F\\b\\S\\c\\R\\d\\E\\e\\T\\f\r");
  // Empty text drops the last MSA field with its separator, though the empty control ID keeps its
  // own.
  EXPECT_EQ(ackFor("MSH#abcd#\r", "AA", ""), "MSH#abcd#####20240312083000+0000##ACK#NIMBREL1##\rMSA#AA#\r");
}

// Among these rows only a refused frame's code depends on the error kind.
TEST(RelayAck, TheCodeFollowsFromTheFate) {
  using nimbrel::errorKind;
  const struct {
    fate f;
    errorKind why;
    std::string_view code;
  } cases[] = {
      {fate::stored, errorKind::none, "AA"},
      {fate::delivered, errorKind::none, ""},  // the downstream's own ACK goes back
      // Sending again may succeed.
      {fate::unstored, errorKind::none, "AE"},
      {fate::undelivered, errorKind::none, "AE"},
      {fate::refused, errorKind::outOfMemory, "AE"},
      {fate::refused, errorKind::internal, "AE"},
      {fate::refused, errorKind::noSalt, "AE"},
      // The frame's own faults.
      {fate::refused, errorKind::noMessage, "AR"},
      {fate::oversize, errorKind::none, "AR"},
      {fate::notMessage, errorKind::none, "AR"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ackCode(c.f, c.why), c.code) << static_cast<int>(c.f) << " " << static_cast<int>(c.why);
}

}  // namespace
}  // namespace nimbrel::relay
