#pragma once

#include <string_view>

namespace nimbrel::cli {

// Writes "nimbrel: <text>" and a line feed to standard error in one piece, then
// ends the process with exit status 1.
[[noreturn]] void fatal(std::string_view text);

// Called by `fatal` with its text before the line is written, once: the run's
// report is written also when an error ends the run. Main thread only.
void onFatal(void (*hook)(std::string_view text));

// Writes all of `bytes` to a file descriptor; false (errno set) when that fails.
bool writeAll(int fd, std::string_view bytes);

}  // namespace nimbrel::cli
