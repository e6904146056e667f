// Attachments lose what they carry or point at; organisations get a fake name;
// ages of 90 and over become 90.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/split.h"
#include "scrub/walk/message.h"
#include "support/engine.h"
#include "support/shapes.h"

namespace nimbrel {
namespace {

using namespace nimbrel::testing;

class Typed : public ::testing::Test {
 protected:
  scrubber s{"pepper", false, false};
  msg m = msg(s, "MSH|^~\\&|");
};

TEST_F(Typed, AttachmentsLoseTheirDataOrPointer) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      // ED: source application, type, subtype, encoding stay; the data goes.
      {"LAB^AP^PDF^Base64^JVBERi0xLjQKJcfs", "LAB^AP^PDF^Base64^"},
      {"^IM^PNG^Base64^iVBORw0KGgo=", "^IM^PNG^Base64^"},
      {"^^^^JVBERi0x", "^^^^"},
      // RP: the pointer (a DICOM study UID, a URL) goes; application, type, subtype stay.
      {"1.2.840.113619.2.55.3^PACS&1.2.3&ISO^IM^DICOM", "^PACS&1.2.3&ISO^IM^DICOM"},
      {"https://pacs.example.org/study/4471203", ""},
      {"http://x/y^APP", "^APP"},
  };
  for (const auto& c : cases) EXPECT_EQ(tx(m).attachment(c.in), c.out) << c.in;
}

TEST_F(Typed, OrganisationsGetAFakeNameAndScrambledIds) {
  const std::string in = "Acme Widgets^L^12345^^^NPI&2.16.840&ISO^XX^^^EMP0042";
  const std::string out = tx(m).xon(in);
  const auto c = split(out, '^'), o = split(in, '^');
  ASSERT_EQ(c.size(), o.size());
  EXPECT_NE(c[0], o[0]);
  EXPECT_TRUE(inList(lastNames(), c[0])) << c[0];
  for (std::size_t i : {2u, 9u}) {
    EXPECT_NE(c[i], o[i]) << i;
    EXPECT_TRUE(sameShape(c[i], o[i])) << c[i];
  }
  for (std::size_t i : {1u, 3u, 4u, 5u, 6u, 7u, 8u}) EXPECT_EQ(c[i], o[i]) << i;
  EXPECT_EQ(tx(m).xon("Acme Widgets"), c[0]) << "the same name, the same fake";
  EXPECT_FALSE(m.repl.empty()) << "the name is recorded for free text";
}

TEST_F(Typed, AgesOfNinetyAndOverBecomeNinety) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"90", "90"}, {"93", "90"}, {"104", "90"}, {"93.5", "90"}, {"093", "90"}, {"0093.25", "90"},
      {"89", "89"}, {"89.9", "89.9"}, {"9", "9"}, {"0", "0"}, {"45", "45"}, {"09", "09"},
      // Not a plain number: left as it is.
      {">90", ">90"}, {"93 yr", "93 yr"}, {"-95", "-95"}, {"9a3", "9a3"}, {".", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(tx(m).age(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace nimbrel
