#include <gtest/gtest.h>

#include <string_view>

#include "scrub/rules/kinds.h"

#include "scrub/walk/message.h"
#include "base/split.h"
#include "support/engine.h"
#include "support/shapes.h"

namespace nimbrel {
namespace {

using namespace nimbrel::testing;

TEST(Kinds, EachNameStandsForItsKind) {
  // The names that rules use for kinds, in the order of the table.
  const std::string_view names[] = {"name",         "id",        "order",    "address", "telecom",
                                    "ssn",          "date",      "provider", "provider-ndl", "free-text",
                                    "other-id",     "drop",      "birth-date", "attachment", "organisation",
                                    "age",          "verbatim"};
  ASSERT_EQ(std::size(names), kindCount);
  for (std::size_t k = 0; k < kindCount; ++k) {
    EXPECT_EQ(kindName(static_cast<kind>(k)), names[k]);
    EXPECT_EQ(kindNamed(names[k]), static_cast<kind>(k)) << names[k];
  }
  for (const std::string_view other : {"keep", "Name", "", "kind::name", "free text"})
    EXPECT_FALSE(kindNamed(other).has_value()) << other;
  EXPECT_EQ(kindName(static_cast<kind>(kindCount)), "?");
}

// Malformed input always yields a value, and what no step treats stays.
TEST(Kinds, MalformedInputOutsideTreatedComponentsStays) {
  const scrubber s{"pepper", false, false};
  msg m(s, "MSH|^~\\&|");
  const char* inputs[] = {"^", "^^^^^^^^^^", "&&&", "\"\"^\"\"", "\xFF\xFE^\xC3", "\\", "~|&"};
  for (const char* in : inputs) {
    EXPECT_EQ(tx(m).date(in), in);
    const std::string a = tx(m).addr(in), p = tx(m).phone(in), n = tx(m).ssn(in);
    EXPECT_EQ(split(a, '^').size(), split(in, '^').size()) << in;
    EXPECT_EQ(split(p, '^').size(), split(in, '^').size()) << in;
    EXPECT_TRUE(sameShape(n, in)) << in;
  }
  EXPECT_EQ(tx(m).phone("^^^^^^^^^^"), "^^^^^^^^^^");
  EXPECT_EQ(tx(m).addr("^^^^^^^^^^"), "^^^^^^^^^^");
}

}  // namespace
}  // namespace nimbrel
