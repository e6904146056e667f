#include "scrub/rules/kinds.h"

#include <algorithm>


namespace nimbrel {

constexpr std::array<kindInfo, kindCount> kindTable = {{
    {kind::name, "name", "person name", "fake family, given and middle names, capitals kept, else capitalised",
     kindOption::none, false, true},
    {kind::id, "id", "identifier", "letters and digits of the first component scrambled", kindOption::none, false, true},
    {kind::order, "order", "order number", "scrambled like an identifier", kindOption::keepAcc, false, true},
    {kind::address, "address", "address", "fake street line and apartment, postal code scrambled; city, state kept",
     kindOption::none, false, true},
    {kind::telecom, "telecom", "telecom", "letters and digits scrambled; e-mail address replaced", kindOption::none, false,
     true},
    {kind::ssn, "ssn", "SSN", "scrambled, first digit 9", kindOption::none, false, false},
    {kind::date, "date", "date",
     "each shifted on its own by up to 365 days either way (order between dates not kept); time of day kept",
     kindOption::none, false, false},
    {kind::provider, "provider", "provider (XCN)", "ID scrambled, name replaced", kindOption::noProviders, false, true},
    {kind::providerNdl, "provider-ndl", "provider (NDL)", "ID scrambled, name replaced", kindOption::noProviders, false, true},
    {kind::freeText, "free-text", "free text", "the names, IDs and SSNs replaced in the message, wherever they occur as words",
     kindOption::none, true, false},
    {kind::otherId, "other-id", "other ID", "scrambled whole", kindOption::none, false, false},
    {kind::drop, "drop", "dropped", "emptied", kindOption::none, true, false},
    {kind::birthDate, "birth-date", "birth date",
     "each shifted on its own by up to 365 days either way (order between dates not kept); time of day kept",
     kindOption::none, false, false},
    {kind::attachment, "attachment", "attachment (ED, RP)",
     "the data of an ED value (component 5), or the pointer of an RP value (component 1), emptied; the rest kept",
     kindOption::keepAttachments, false, false},
    {kind::organisation, "organisation", "organisation (XON)",
     "name replaced by a fake family name, its identifiers (components 3, 10) scrambled", kindOption::none, false, true},
    {kind::age, "age", "age in years", "90 where it is 90 or more", kindOption::none, false, false},
    {kind::verbatim, "verbatim", "kept", "passed as it is, its dates too", kindOption::none, true, false},
}};

// The enumerators are the rows' indexes.
static_assert([] {
  for (std::size_t i = 0; i < kindTable.size(); ++i)
    if (indexOf(kindTable[i].k) != i) return false;
  return true;
}());

std::string_view kindName(kind k) { return indexOf(k) < kindTable.size() ? infoOf(k).name : std::string_view("?"); }

std::optional<kind> kindNamed(std::string_view name) {
  const auto* row =
      std::find_if(kindTable.begin(), kindTable.end(), [name](const kindInfo& i) { return i.name == name; });
  if (row == kindTable.end()) return std::nullopt;
  return row->k;
}

std::string_view optionText(kindOption o) {
  switch (o) {
    case kindOption::keepAcc: return "kept with `-keep-acc`";
    case kindOption::noProviders: return "needs `-providers`";
    case kindOption::keepAttachments: return "kept with `[attachments] mode = \"keep\"`";
    case kindOption::none: break;
  }
  return {};
}

}  // namespace nimbrel
