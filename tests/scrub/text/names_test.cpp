// The name finder: which words of a text it takes for names, and as what.
#include "scrub/text/names.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "scrub/keyed/wordlists.h"
#include "scrub/text/patterns.h"

namespace nimbrel {
namespace {

using where = nameFinder::recordedIn;
using recordedWords = std::map<std::string, where>;  // upper-cased word -> where it is recorded

where recordedIn(const void* context, std::string_view word) {
  const recordedWords& m = *static_cast<const recordedWords*>(context);
  std::string key(word);
  for (char& c : key) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  const auto it = m.find(key);
  return it == m.end() ? where::nowhere : it->second;
}

// The hits of `t` as "word role category" lines ("word recorded" for a recorded piece).
std::string namesIn(std::string_view t, const recordedWords& m = {}) {
  nameFinder f;
  std::vector<nameHit> hits;
  bool earlier = false;
  for (const auto& [key, w] : m) earlier = earlier || w == where::earlier;
  f.find(t, '^', recordedIn, &m, earlier, hits);
  std::string out;
  for (const nameHit& h : hits) {
    out.append(t.substr(h.start, h.end - h.start));
    if (h.role == nameRole::recorded) {
      out.append(" recorded\n");
      continue;
    }
    out.append(h.role == nameRole::given ? " given " : " family ");
    out.append(infoOf(h.category).reportName).append("\n");
  }
  return out;
}

struct finderCase {
  std::string_view text;
  recordedWords recorded;
  std::string_view want;
};

TEST(NameFinder, FindsNamesByWhatStandsBesideThem) {
  const std::vector<finderCase> cases = {
      // Titles: any family name after a full stop, even of one letter.
      {"Mr. Ly called back", {}, "Ly family name-title\n"},
      {"spoke to MR. O at 3", {}, "O family name-title\n"},
      {"Mrs Smith and Ms. Wu", {}, "Smith family name-title\nWu family name-title\n"},
      {"per Mr. John Smith.", {}, "John given name-title\nSmith family name-title\n"},
      // A name found once is found wherever it recurs in the text, in any case;
      // one of two letters is not ("ED" is a department as often).
      {"MURPHY^KWAME|ESC^Escort|Escort Kwame Murphy signed",
       {},
       "MURPHY family name-relation\nKWAME given name-relation\nKwame given name-relation\n"
       "Murphy family name-relation\n"},
      {"Mr. Ed seen in ED", {}, "Ed family name-title\n"},
      {"MISS O'BRIEN signed", {}, ""},  // capitals, no full stop, no given name
      {"MR JOHN", {}, "JOHN family name-title\n"},
      {"MR LY", {{"LY", where::guarded}}, "LY family name-title\n"},
      // Relation words, with a given name, a recorded one, or a family name after.
      {"his wife Ana Lopez visited", {}, "Ana given name-relation\nLopez family name-relation\n"},
      {"sister: Maria; son Will", {}, "Maria given name-relation\nWill given name-relation\n"},
      {"Spoke with mother Emi by phone", {}, "Emi given name-relation\n"},
      {"escorted by John today", {}, "John given name-relation\n"},
      {"POA Zdenka Kral", {}, "Zdenka given name-relation\nKral family name-relation\n"},
      {"SISTER MARIA CALLED", {}, "MARIA given name-relation\n"},
      {"escort Richard CARTER-CARTER, who", {}, "Richard given name-relation\nCARTER-CARTER family name-relation\n"},
      {"Emergency contact EMMA (mother)", {}, "EMMA given name-relation\n"},
      {"call Kenneth (spouse) or Wojciech Nowak (friend)", {},
       "Kenneth given name-relation\nWojciech given name-relation\nNowak family name-relation\n"},
      // A listed given name beside a family-name shape, either order.
      {"Maria Gonzales called", {}, "Maria given given-name\nGonzales family given-name\n"},
      {"Pt Gonzales, Maria today", {}, "Gonzales family given-name\nMaria given given-name\n"},
      // Beside a recorded name: the recorded one is the matcher's.
      {"John Ly at bedside", {{"JOHN", where::matched}, {"LY", where::guarded}}, "Ly family name-beside-recorded\n"},
      {"Maria Doe", {{"MARIA", where::matched}, {"DOE", where::matched}}, ""},
      // An earlier message's record, and the recorded pieces of glued words.
      {"Maria phoned", {{"MARIA", where::earlier}}, "Maria recorded\n"},
      {"MRN1234567 and 1234567", {{"1234567", where::matched}}, "1234567 recorded\n"},
      {"note for WatanabePaul, Mr. McDonald", {{"WATANABE", where::matched}},
       "Watanabe recorded\nMcDonald family name-title\n"},
      {"(user chenm), login: pwatanabe", {{"CHEN", where::matched}, {"WATANABE", where::matched}},
       "chen recorded\nwatanabe recorded\n"},
      {"HO_KWAME_0098397.pdf, HO_X.pdf", {{"HO", where::guarded}, {"0098397", where::matched}},
       "HO recorded\n0098397 recorded\n"},
      {"HO, LINDA; Linda HO", {{"HO", where::guarded}, {"LINDA", where::matched}},
       "HO family name-beside-recorded\nHO family name-beside-recorded\n"},
      {"SHAH^WILLIAM^J|ESC^Escort", {}, "SHAH family given-name\nWILLIAM given given-name\n"},
      {"escort KWAME Thompson; escort RAJ SHAH", {},
       "KWAME given name-relation\nThompson family name-relation\n"
       "RAJ given name-relation\nSHAH family name-relation\n"},
      {"doe_jane_0012345_20240314.pdf",
       {{"DOE", where::matched}, {"JANE", where::matched}, {"0012345", where::matched}},
       "doe recorded\njane recorded\n0012345 recorded\n"},
  };
  for (const finderCase& c : cases) EXPECT_EQ(namesIn(c.text, c.recorded), c.want) << c.text;
}

TEST(NameFinder, LookAlikesStay) {
  for (std::string_view t : {
           "Dr. Smith reviewed",           // a clinician
           "Will call back. May repeat",   // given names that are words, alone
           "Mark Site before Hope Ward",   // ... and beside capitalised words
           "mother Hx of breast CA, father CAD, sister Type II, mother Alzheimer's, son Hospital",
           "father: COPD CHF; mother, HTN DM; ESC^Escort, HOSP^Grace",
           "GEO^Georgia, SCT^VIC, CANALB^CANDIDA ALBICANS, MONTGOMERY^AL",
           "seen by John",                 // "by" after no word that brings someone
           "Chest Pain, Shortness Of Breath",
           "MR SEVERE, MS FLARE",          // capitals after a title without a full stop
           "MARIA GONZALES",               // capitals and no other sign
           "maria gonzales",
           "Mr.\nSmith",                   // a line between
           // Look-alikes of the public sample corpus: listed given names that are
           // words, places and bodies, clinicians, diagnoses.
           "Car Accident; Chicken Caesar Salad; Positive - See Comments; Red List Result",
           "Stanford University Medical, 601 Robert St. N, 850 Marina Bay Parkway, 12750 Erickson Ave  Downey",
           "Dr. Frederick Rahal, DR Maria Gonzales",
           "MS/MS Acylcarnitine; please contact Genetics at 3; \xC3\xA9lan",
       })
    EXPECT_EQ(namesIn(t), "") << t;
  // A word of a glued word, recorded only whole, or too short to be a piece.
  EXPECT_EQ(namesIn("AB1234567", {{"AB1234567", where::matched}, {"AB", where::matched}}), "");
}

TEST(NameFinder, TablesHoldTheirWordsAndTheListItsNames) {
  EXPECT_TRUE(isNameTitle("MRS"));
  EXPECT_FALSE(isNameTitle("DR"));
  EXPECT_TRUE(isRelationWord("NEIGHBOUR"));
  EXPECT_TRUE(isRelationWord("POA"));
  EXPECT_TRUE(isCommonWordName("WILL"));
  const auto names = givenNames();
  EXPECT_GT(names.size(), 8000u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "MARIA"));
  EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "ANNE-MARIE"));
}

}  // namespace
}  // namespace nimbrel
