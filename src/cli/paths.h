// Lexical path operations on byte strings, with '/' as the only separator.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace nimbrel::cli {

// The shortest equivalent path by lexical processing: repeated slashes become
// one, "." elements go, ".." removes the element before it (and is dropped at
// the root), a trailing slash goes; "" becomes ".".
std::string clean(std::string_view p);

// The non-empty parts joined with '/' and cleaned; "" when every part is empty.
std::string join(std::initializer_list<std::string_view> parts);

// The last element, trailing slashes removed: "a/b/" gives "b", "/" gives "/",
// "" gives ".".
std::string baseName(std::string_view p);

// Everything before the last slash, not cleaned, so that it names the same
// directory as the path does even through links: "a/b" gives "a", "/b" gives
// "/", "b" gives ".".
std::string dirName(std::string_view p);

// Whether the cleaned path `p` is the cleaned directory `root` or below it,
// lexically; `rel` then receives the part below ("" for the root itself).
bool within(std::string_view root, std::string_view p, std::string_view& rel);

}  // namespace nimbrel::cli
