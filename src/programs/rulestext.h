// A rules file read whole, for `nimbrel -rules` and `nimbrel-mllp --rules` alike,
// so that both programs see the same text and give the same error.
#pragma once

#include <string>

namespace nimbrel {

// Reads the file at `path` whole into `text`. Returns "" on success, else the
// error text ("cannot read the rules file PATH: reason"), without a program prefix.
std::string readRulesText(const std::string& path, std::string& text);

}  // namespace nimbrel
