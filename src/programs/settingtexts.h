// The help texts of the de-identifier's settings that both the command line
// (-name) and the relay (--name) offer: one wording for both usage texts.
#pragma once

#include <string_view>

namespace nimbrel {

inline constexpr std::string_view kAllFieldsHelp = "also replace recorded names and IDs wherever they recur outside MSH";
inline constexpr std::string_view kKeepAccHelp = "do not scramble order/accession numbers (ORC/OBR/TXA)";
inline constexpr std::string_view kProvidersHelp = "also scrub provider/staff names and IDs (XCN/NDL fields)";
inline constexpr std::string_view kProfileHelp = "built-in rules profile: safe-harbor";
inline constexpr std::string_view kRulesHelp = "site rules file (TOML), applied after the built-in rules and the profile";

}  // namespace nimbrel
