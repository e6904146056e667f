// Looking a field up in the generated table of data types (fieldtypes.cpp).
#include <algorithm>
#include <utility>

#include "scrub/rules/fieldtypes.h"

namespace nimbrel {

std::optional<fieldType> fieldTypeOf(std::string_view segment, int field) {
  const std::span<const fieldType> all = fieldTypes();
  const auto before = [](const fieldType& t, std::pair<std::string_view, int> key) {
    return t.segment != key.first ? t.segment < key.first : t.field < key.second;
  };
  const auto it = std::lower_bound(all.begin(), all.end(), std::pair{segment, field}, before);
  if (it == all.end() || it->segment != segment || it->field != field) return std::nullopt;
  return *it;
}

}  // namespace nimbrel
