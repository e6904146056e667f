// The hidden names under which results are written before they take their
// own, and how a later run recognises the leftovers of an interrupted one.
#pragma once

#include <string>
#include <string_view>

namespace nimbrel::cli {

// The hidden name of a result being written under `name`: ".<name>.nimbrel-tmp-"
// and six letters or digits. Only the first 200 bytes of `name` are kept, so
// the temporary name still fits the file system's limit.
std::string temporaryName(std::string_view name, std::string_view six);

// The stem (the kept part of the name) of a temporary name, or "" when `entry`
// is no such name.
std::string_view temporaryStem(std::string_view entry);

// The stem that the temporary names for `name` carry.
std::string_view temporaryStemOf(std::string_view name);

}  // namespace nimbrel::cli
