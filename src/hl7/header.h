// The MSH segment of a message, read as the de-identifier reads it, for
// programs that answer messages (acknowledgements echo the header's fields).
#pragma once

#include <array>
#include <string_view>

#include "hl7/syntax.h"

namespace nimbrel {

// The parts of a message's header, as views into the message.
struct mshHeader {
  delimiters sep;                        // as readDelimiters gives them
  std::string_view encoding = "^~\\&";   // MSH-2 as written
  std::array<std::string_view, 13> fields{};  // fields[n] is MSH-n, for n from 3 to 12
};

// The header of `message`: its first segment (as segmentCursor cuts it, so with
// its continuation lines) whose id after the leading run is "MSH", the segment
// that opens a message for the de-identifier. Its delimiters are those that
// readDelimiters reads; MSH-2 to MSH-12 are cut at the field separator from the
// segment without its trailing control bytes. A header whose fourth byte cannot
// be a separator, or no header at all: the default delimiters and empty fields.
mshHeader readMshHeader(std::string_view message);

}  // namespace nimbrel
