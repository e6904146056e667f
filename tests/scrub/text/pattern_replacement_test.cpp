// What the profile writes for each free-text pattern it finds, end to end through
// the library: birth years under the age limit, city-state-ZIP, labels kept
// with their values replaced, attachments removed, values glued to escapes and
// RTF control words, and what must stay left byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/split.h"
#include "nimbrel/nimbrel.hpp"

namespace nimbrel {
namespace {

// NTE-3 of a message of 2024 whose only note is `note`, under the profile
// (and `rules`, a rules file's text, after it).
std::string noteOut(std::string_view note, std::string_view rules = {}) {
  const deidentifier d({.salt = "patterns", .profile = "safe-harbor", .rules = std::string(rules)});
  const std::string in = "MSH|^~\\&|A|B|||20240101||ORU^R01|1|P|2.5\rPID|1||111111^^^H||ROE^ANN\rNTE|1||" +
                         std::string(note) + "\r";
  const output out = d.process(in);
  EXPECT_TRUE(out.ok()) << out.text;
  for (std::string_view seg : split(out.bytes, '\r'))
    if (seg.starts_with("NTE|")) return std::string(split(seg, '|')[3]);
  return "<no NTE>";
}

struct exactCase {
  std::string_view note, written;
};

// Where the output is known byte for byte.
TEST(PatternReplacement, WritesKnownForms) {
  for (const exactCase& c : std::vector<exactCase>{
           // birth dates: the year, and 90 or older becomes the message's year minus 90
           {"DOB 3/4/1928.", "DOB 1934."},
           {"DOB 04-Mar-28, born 1950", "DOB 1934, born 1950"},
           {"DOB 3/4/40", "DOB 40"},
           {"DOB: 1999-12-31", "DOB: 1999"},
           // attachments: the block goes, the text around it stays
           {"img data:image/png;base64,iVBORw0KGgo= ok", "img  ok"},
           // what must stay
           {"version 10.2.1.3; section 4.2.1.7; v 2.5.1.4", "version 10.2.1.3; section 4.2.1.7; v 2.5.1.4"},
           {"chem 7 10/12/14, lot exp 2027-05-01, VIS 05/17/2018", "chem 7 10/12/14, lot exp 2027-05-01, VIS 05/17/2018"},
           {"age 95 days; 150-200: 2 units; 201-250 4u; 5/325 mg 1-2 tabs",
            "age 95 days; 150-200: 2 units; 201-250 4u; 5/325 mg 1-2 tabs"},
           {"see report.pdf, e.g. v2.5.1", "see report.pdf, e.g. v2.5.1"},
       })
    EXPECT_EQ(noteOut(c.note), c.written) << c.note;
}

struct keptCase {
  std::string_view note;
  std::string_view kept;  // a prefix the output keeps
  std::string_view gone;  // the value that must not survive
};

// Replaced values: the label (or the part that may stay) kept, the value gone,
// the length of the text the same.
TEST(PatternReplacement, KeepsLabelsAndReplacesValues) {
  for (const keptCase& c : std::vector<keptCase>{
           {"MRN 4471203", "MRN ", "4471203"},
           {"member ID: XJH12345", "member ID: ", "XJH12345"},
           {"plate ABC1234", "plate ", "ABC1234"},
           {"S/N PJN123456", "S/N ", "PJN123456"},
           {"acct 000123456", "acct ", "000123456"},
           {"Apt 4B", "Apt ", "4B"},
           {"SSN 123456789", "SSN ", "123456789"},
           {"phone 9375551234", "phone ", "9375551234"},
           {"at 39.7589, -84.1916", "at ", "39.7589"},
           {"via fe80::1%eth0", "via ", "fe80::1"},
           {"lives at 1234 Maple Ave", "lives at ", "Maple"},
           // glued to an escape or an RTF control word (written as HL7 writes it)
           {"MRN\\.br\\4471203", "MRN\\.br\\", "4471203"},
           {"{\\E\\rtf1 MRN\\E\\par4471203\\E\\par}", "{\\E\\rtf1 MRN\\E\\par", "4471203"},
           {"see portal.example.org/p?a=1\\T\\id=123", "see ", "id=123"},
       }) {
    const std::string out = noteOut(c.note);
    EXPECT_TRUE(out.starts_with(c.kept)) << c.note << " -> " << out;
    EXPECT_EQ(out.find(c.gone), std::string::npos) << c.note << " -> " << out;
    EXPECT_EQ(out.size(), c.note.size()) << c.note << " -> " << out;
  }
}

// Rules that keep attachments keep base64 blocks in free text as well.
TEST(PatternReplacement, AttachmentsStayWhenTheRulesKeepThem) {
  constexpr std::string_view note = "img data:image/png;base64,iVBORw0KGgo= ok";
  EXPECT_EQ(noteOut(note, "[attachments]\nmode = \"keep\"\n"), note);
  EXPECT_EQ(noteOut(note), "img  ok");
}

// A continuation line that held a block alone goes whole, its line break too,
// so that no segment comes to end in a line break it did not end in.
TEST(PatternReplacement, AttachmentLinesGoWithTheirBreak) {
  const deidentifier d({.salt = "patterns", .profile = "safe-harbor"});
  const std::string head = "MSH|^~\\&|A|B|||2024||ORU^R01|1|P|2.5\rNTE|1||see attached";
  const std::string block(100, 'Q');
  for (const std::string_view end : {"", "\r"})
    EXPECT_EQ(d.process(head + "\r" + block + std::string(end)).bytes, head + std::string(end));
  EXPECT_EQ(d.process(head + "\r" + block + "\rmore\r").bytes, head + "\r\rmore\r") << "a break before more text stays";
}

// City scrambled, state kept, the ZIP code cut to three digits as in an address
// field; a code whose three digits cover too few people becomes 000.
TEST(PatternReplacement, CityStateZip) {
  const std::string out = noteOut("from Dayton, OH 45402-1234 and NH 03601");
  EXPECT_EQ(out.find("Dayton"), std::string::npos) << out;
  EXPECT_NE(out.find(", OH 454 and NH 000"), std::string::npos) << out;
  EXPECT_EQ(noteOut("in VT 05901"), "in VT 000");
  EXPECT_EQ(noteOut("ZIP 45402-1234 is far"), "ZIP 454 is far") << "a code after its label alone";
}

}  // namespace
}  // namespace nimbrel
