// Checks on the form of a fake value, shared by the transformers' tests.
#pragma once

#include <algorithm>
#include <regex>
#include <string>
#include <string_view>

namespace nimbrel::testing {

// Whether the whole of `s` matches the regular expression `re`.
inline bool matches(std::string_view s, const char* re) { return std::regex_match(std::string(s), std::regex(re)); }

// Same length, and every byte that is not an ASCII letter or digit in place.
inline bool sameShape(std::string_view a, std::string_view b) {
  auto cls = [](char c) {
    if (c >= '0' && c <= '9') return '9';
    if (c >= 'A' && c <= 'Z') return 'A';
    if (c >= 'a' && c <= 'z') return 'a';
    return c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return cls(x) == cls(y); });
}

}  // namespace nimbrel::testing
