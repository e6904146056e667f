#pragma once

#include <string_view>

#include "base/io.h"

namespace nimbrel::cli {

// Writes "nimbrel: <text>" and a line feed to standard error in one piece, then
// ends the process with exit status 1.
[[noreturn]] void fatal(std::string_view text);

}  // namespace nimbrel::cli
