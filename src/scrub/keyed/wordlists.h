// The fixed word lists that fake names and street lines are drawn from. The order
// matters: the drawn position selects the entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

const std::vector<std::string>& lastNames();
const std::vector<std::string>& firstNames();
const std::vector<std::string>& streetNames();
const std::vector<std::string>& streetTypes();

// Appends `fake` in the letter case of `replaced`: capitals when upper-casing
// leaves `replaced` unchanged, otherwise capitalised words joined by single spaces.
void appendMatchCase(std::string& out, std::string_view replaced, std::string_view fake);

}  // namespace nimbrel
