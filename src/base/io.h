// Whole writes to a descriptor and the one wording of a failed system call.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

namespace nimbrel {

// Writes all of `bytes` to `fd`, again after an interruption. False (errno
// set) when a write fails; a write that takes nothing counts as failing, with
// EIO, since trying again would never end.
bool writeAll(int fd, std::string_view bytes);

// "<what>: <the platform's text for err>", as every error text built from a
// failed system call reads.
std::string errnoText(std::string_view what, int err = errno);

}  // namespace nimbrel
