// The built-in Safe Harbor profile: a rules text shipped in the binary, and the
// table of three-digit postal code prefixes it needs.
#pragma once

#include <string_view>

namespace nimbrel {

// The rules text of `-profile safe-harbor`, in the syntax of a site rules file.
std::string_view safeHarborProfile();

// The text of the built-in profile named `name`, or an empty view when there is
// no such profile.
std::string_view builtinProfile(std::string_view name);

// The names of the built-in profiles, comma-separated, for error texts.
std::string_view builtinProfileNames();

// Whether the three digits `zip3` begin the postal codes of an area of 20,000
// people or fewer, whose prefix Safe Harbor replaces by "000".
bool zip3Restricted(std::string_view zip3);

}  // namespace nimbrel
