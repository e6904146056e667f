/*
 * Holds the table that ties each kind of field to its rules name, its descriptive texts and the
 * msg member function that rewrites it. Code holding a kind indexes the table directly, while a
 * name from the rules is searched for row by row. A compile-time check keeps row order and
 * enumerator values in step, which the direct indexing depends on.
 */
#include "scrub/kinds.h"

#include <algorithm>

#include "scrub/message.h"

namespace nimbrel {

// Being constexpr lets the check below read the rows at compile time. The free-text row needs its
// cast because msg::text is overloaded, and the cast picks the form without a start offset.
constexpr std::array<kindInfo, kindCount> kindTable = {{
    {kindXPN, "name", "person name", "fake family, given and middle names, capitals kept, else capitalised",
     kindOption::none, false, true, &msg::xpn},
    {kindID, "id", "identifier", "letters and digits of the first component scrambled", kindOption::none, false, true,
     &msg::identifier},
    {kindAcc, "order", "order number", "scrambled like an identifier", kindOption::keepAcc, false, true,
     &msg::orderNumber},
    {kindAddr, "address", "address", "fake street line and apartment, postal code scrambled; city, state kept",
     kindOption::none, false, true, &msg::addr},
    {kindPhone, "telecom", "telecom", "letters and digits scrambled; e-mail address replaced", kindOption::none, false,
     true, &msg::phone},
    {kindSSN, "ssn", "SSN", "scrambled, first digit 9", kindOption::none, false, false, &msg::ssn},
    {kindDate, "date", "date",
     "each shifted on its own by up to 365 days either way (order between dates not kept); time of day kept",
     kindOption::none, false, false, &msg::date},
    {kindXCN, "provider", "provider (XCN)", "ID scrambled, name replaced", kindOption::noProviders, false, true,
     &msg::xcn},
    {kindNDL, "provider-ndl", "provider (NDL)", "ID scrambled, name replaced", kindOption::noProviders, false, true,
     &msg::ndl},
    {kindText, "free-text", "free text", "the names, IDs and SSNs replaced in the message, wherever they occur as words",
     kindOption::none, true, false, static_cast<void (msg::*)(std::string_view, std::string&)>(&msg::text)},
    {kindMisc, "other-id", "other ID", "scrambled whole", kindOption::none, false, false, &msg::otherId},
    {kindDrop, "drop", "dropped", "emptied", kindOption::none, true, false, &msg::drop},
    {kindBirthDate, "birth-date", "birth date",
     "each shifted on its own by up to 365 days either way (order between dates not kept); time of day kept",
     kindOption::none, false, false, &msg::birthDate},
}};

// The enumerators are the rows' indexes.
static_assert([] {
  // Catches swapped rows and a missing one: with twelve rows given, the last would be zero-filled,
  // so its k of 0 would differ from index 12.
  for (std::size_t i = 0; i < kindTable.size(); ++i)
    if (kindTable[i].k != i) return false;
  return true;
}());

// The bound matters because the enum's byte can hold values past the last row, such as 13.
std::string_view kindName(kind k) { return k < kindTable.size() ? kindTable[k].name : std::string_view("?"); }

// The match is exact and case-sensitive, so "ID" finds nothing where "id" gives kindID.
std::optional<kind> kindNamed(std::string_view name) {
  const auto* row =
      std::find_if(kindTable.begin(), kindTable.end(), [name](const kindInfo& i) { return i.name == name; });
  if (row == kindTable.end()) return std::nullopt;
  return row->k;
}

// With no default case, none and any value outside the enumerators both reach the empty result at
// the end.
std::string_view optionText(kindOption o) {
  switch (o) {
    case kindOption::keepAcc: return "kept with `-keep-acc`";
    case kindOption::noProviders: return "needs `-providers`";
    case kindOption::none: break;
  }
  return {};
}

}  // namespace nimbrel
