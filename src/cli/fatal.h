#pragma once

#include <string_view>

namespace nimbrel::cli {

// Writes "nimbrel: <text>" and a line feed to standard error in one piece.
void say(std::string_view text);

// say, then end the process with exit status 1. For main alone: every
// other function returns its failure.
[[noreturn]] void fatal(std::string_view text);

}  // namespace nimbrel::cli
