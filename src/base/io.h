// Whole writes to a descriptor, bounded whole reads from one, and the one
// wording of a failed system call.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

namespace nimbrel {

// Writes all of `bytes` to `fd`, again after an interruption. False (errno
// set) when a write fails; a write that takes nothing counts as failing, with
// EIO, since trying again would never end.
bool writeAll(int fd, std::string_view bytes);

// Appends what `fd` holds to its end to `out`, again after an interruption,
// reading at most `limit` bytes. False (errno set) when a read fails, or with
// EFBIG when there is more than `limit`, so that a link to /dev/zero given for a
// small file costs no more than `limit`.
bool readUpTo(int fd, std::size_t limit, std::string& out);

// "<what>: <the platform's text for err>", as every error text built from a
// failed system call reads.
std::string errnoText(std::string_view what, int err = errno);

}  // namespace nimbrel
