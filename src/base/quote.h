// Values shown inside messages, so that any byte string reads unambiguously.
#pragma once

#include <string>
#include <string_view>

namespace nimbrel {

// `s` in double quotes: printable characters (see isPrintable) as they are; '"'
// and '\' after a backslash; \a \b \f \n \r \t \v; other characters below U+0080
// as \xHH, above as \uHHHH or \UHHHHHHHH; a byte that begins no valid UTF-8
// sequence as \xHH.
std::string quote(std::string_view s);

// Appends `s` to `out` as it is when it holds only valid UTF-8 and no byte
// below 0x20 or 0x7F, which is almost always; otherwise with those written as
// quote writes them
// (\n, \x7f, a stray \xff) and '\' as "\\", so that a name or message
// shows on one line and no name can forge a line of its own in a log.
void appendOneLine(std::string& out, std::string_view s);

}  // namespace nimbrel
