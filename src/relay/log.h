// The relay's log: one line per event on standard error, and a throttle for
// lines that can repeat many times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace nimbrel::relay {

// Writes "nimbrel-mllp: <text>" and a line feed to standard error in one write,
// so that lines from different threads never interleave, with control
// characters and invalid UTF-8 escaped (appendOneLine), so that no value from
// a peer can forge a line. Never given message content or the salt.
void logLine(std::string_view text);

// The start of a line about one message: "<peer>: message <MSH-10>: ", or
// "... message without MSH-10: " when it has none. The control ID is all that
// the log ever shows of a message.
std::string aboutMessage(std::string_view peer, std::string_view controlId);

// A kind of line that a misbehaving peer can cause once per message or per
// connection (a refused connection, a downstream out of reach): the first is
// written at once, later ones at most once per interval, each saying how many
// were held back since the last one written. Safe to use from several threads.
class throttledLog {
 public:
  explicit throttledLog(std::chrono::steady_clock::duration every) : every_(every) {}

  // Writes `text` (with the count held back), or counts it when a line of this
  // kind was written less than an interval ago.
  void line(std::string_view text);

  // The condition ended (the downstream is back): the next line is written at
  // once, with the count still held.
  void reset();

 private:
  std::mutex mu_;
  const std::chrono::steady_clock::duration every_;
  std::chrono::steady_clock::time_point next_{};
  std::uint64_t held_ = 0;
};

}  // namespace nimbrel::relay
