// The relay's log: one line per event on standard error; and whole writes to a
// file descriptor.
#pragma once

#include <string_view>

namespace nimbrel::relay {

// Writes "nimbrel-mllp: <text>" and a line feed to standard error in one write,
// so that lines from different threads never interleave. Never given message
// content or the salt.
void logLine(std::string_view text);

// Writes all of `bytes` to `fd`, again after an interruption; false (errno set)
// when that fails.
bool writeAll(int fd, std::string_view bytes);

}  // namespace nimbrel::relay
