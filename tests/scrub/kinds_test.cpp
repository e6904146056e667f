#include <gtest/gtest.h>

#include <string_view>

#include "scrub/kinds.h"

namespace nimbrel {
namespace {

TEST(Kinds, EachNameStandsForItsKind) {
  // The names that rules use for kinds, in the order of the table.
  const std::string_view names[] = {"name", "id",     "order",        "address",   "telecom",  "ssn",
                                    "date", "provider", "provider-ndl", "free-text", "other-id", "drop"};
  ASSERT_EQ(std::size(names), kindCount);
  for (std::size_t k = 0; k < kindCount; ++k) {
    EXPECT_EQ(kindName(static_cast<kind>(k)), names[k]);
    EXPECT_EQ(kindNamed(names[k]), static_cast<kind>(k)) << names[k];
  }
  // The lookup is exact: a capital letter, or a space in place of the hyphen, already makes a name
  // unknown.
  for (const std::string_view other : {"keep", "Name", "", "kindXPN", "free text"})
    EXPECT_FALSE(kindNamed(other).has_value()) << other;
  // One past the last kind has no name, so the answer is a placeholder and not a read beyond the
  // table.
  EXPECT_EQ(kindName(static_cast<kind>(kindCount)), "?");
}

}  // namespace
}  // namespace nimbrel
