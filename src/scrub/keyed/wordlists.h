// The fixed word lists that fake names and street lines are drawn from. The order
// matters: the drawn position selects the entry.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

const std::vector<std::string>& lastNames();
const std::vector<std::string>& firstNames();
const std::vector<std::string>& streetNames();
const std::vector<std::string>& streetTypes();

// English given names, upper-cased and sorted bytewise (givennames.cpp, made by
// scripts/gen_given_names.sh): what free text is searched for, never drawn from.
std::span<const std::string_view> givenNames();

// Appends `fake` in the letter case of `replaced`: capitals when upper-casing
// leaves `replaced` unchanged, otherwise capitalised words joined by single spaces.
void appendMatchCase(std::string& out, std::string_view replaced, std::string_view fake);

}  // namespace nimbrel
