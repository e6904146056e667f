// The version and the disclaimer that every program of the package shows.
#pragma once

#include <string>
#include <string_view>

namespace nimbrel {

// The package's version, as "1.0.0".
std::string_view versionNumber();

// The disclaimer paragraph, ending in a line feed, with the address of the full text.
std::string_view disclaimerText();

// "<program> <version>", a blank line, then the disclaimer.
std::string versionText(std::string_view program);

}  // namespace nimbrel
