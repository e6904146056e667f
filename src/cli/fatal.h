// The command line's messages to standard error: one line each, led by the
// program's name.
#pragma once

#include <string_view>

namespace nimbrel::cli {

// Writes "nimbrel: <text>" and a line feed to standard error in one piece, with
// the control characters and invalid UTF-8 of `text` escaped (appendOneLine),
// so that a file name cannot start a line of its own.
void say(std::string_view text);

// say, then end the process with exit status 1. For main alone: every
// other function returns its failure.
[[noreturn]] void fatal(std::string_view text);

}  // namespace nimbrel::cli
