// The relay's log: one line per event on standard error.
#pragma once

#include <string_view>

namespace nimbrel::relay {

// Writes "nimbrel-mllp: <text>" and a line feed to standard error in one write,
// so that lines from different threads never interleave. Never given message
// content or the salt.
void logLine(std::string_view text);

}  // namespace nimbrel::relay
