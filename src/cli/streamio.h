// A file descriptor de-identified to another as it is read: standard input, and a
// single file to standard output. Holds about one message and one read at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nimbrel/nimbrel.hpp"

namespace nimbrel::cli {

struct streamResult {
  std::string err;          // "" on success
  std::uint64_t read = 0;   // bytes taken from the input
};

// Where a stream's output goes: it takes the de-identified bytes as messages
// complete, then is closed once.
class outlet : public sink {
 public:
  // Ends the output: `complete` when the whole input was de-identified, false
  // after a read or processing error. "" when every byte taken went where it
  // goes, else the text of the first failure.
  virtual std::string close(bool complete) = 0;

 protected:
  ~outlet() = default;
};

// Reads `in` to its end and gives the de-identified bytes to `out` as messages
// complete, holding about one message and one read at a time. Nothing is
// given before the input has shown a message. Error texts: "<inName>:
// <reason>" for reading, the engine's for processing, `out`'s for writing.
// With `counts`, what the stream did is added to it.
streamResult streamThrough(int in, std::string_view inName, const deidentifier& d, outlet& out,
                           report* counts = nullptr);

// The same to the descriptor `out`: after a read or processing error `out`
// holds whole messages only; a write failure reads "write <outName>: <reason>".
// A negative `out` discards the output (a dry run).
streamResult streamThrough(int in, std::string_view inName, const deidentifier& d, int out,
                           std::string_view outName, report* counts = nullptr);

}  // namespace nimbrel::cli
