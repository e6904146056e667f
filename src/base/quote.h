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

}  // namespace nimbrel
