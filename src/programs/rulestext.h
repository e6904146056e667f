// A rules file read whole, for `nimbrel -rules` and `nimbrel-mllp --rules` alike,
// so that both programs see the same text and give the same error.
#pragma once

#include <cstddef>
#include <string>

namespace nimbrel {

// The largest rules file read: far above any real one, far below what a link
// to an endless file would cost.
inline constexpr std::size_t kRulesLimit = std::size_t{16} << 20;

// Reads the file at `path` whole into `text`. Returns "" on success, else the
// error text ("cannot read the rules file PATH: reason", or "the rules file
// PATH is larger than the limit of 16 MiB"), without a program prefix.
std::string readRulesText(const std::string& path, std::string& text);

}  // namespace nimbrel
