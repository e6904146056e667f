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

// Reads `in` to its end and writes the de-identified bytes to `out` as messages
// complete. Nothing is written before the input has shown a message; after a read
// or processing error `out` holds whole messages only. Error texts name what
// failed: "<inName>: <reason>" for reading, "write <outName>: <reason>".
// A negative `out` discards the output (a dry run); with `counts`, what the
// stream did is added to it.
streamResult streamThrough(int in, std::string_view inName, const deidentifier& d, int out,
                           std::string_view outName, report* counts = nullptr);

}  // namespace nimbrel::cli
