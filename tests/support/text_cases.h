// Characters and free-text cases that the tests of the free-text scan and of its
// matcher share.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace nimbrel::testing {

// Characters spelled out once: a hex escape would swallow a following letter.
inline const std::string kKelvin = "\xE2\x84\xAA";      // U+212A, folds to k
// Its upper case is the plain ASCII letter, so text with it can reach a key: with the key SAM,
// this followed by "am" becomes Paul.
inline const std::string kLongS = "\xC5\xBF";           // U+017F, folds to s, upper-cases to S
inline const std::string kSharpS = "\xC3\x9F";          // U+00DF
// Folding alone is not enough to reach a key spelled with U+00DF: upper-casing leaves this
// character as it is, so the text is copied.
inline const std::string kCapSharpS = "\xE1\xBA\x9E";   // U+1E9E, folds to U+00DF
// Counts as part of the word, so the key JOSE is not replaced when this follows it.
inline const std::string kAcute = "\xCC\x81";           // U+0301, a mark
inline const std::string kArabicThree = "\xD9\xA3";     // U+0663, Nd
inline const std::string kSup2 = "\xC2\xB2";            // U+00B2, No
inline const std::string kHalf = "\xC2\xBD";            // U+00BD, No
inline const std::string kRomanOne = "\xE2\x85\xA0";    // U+2160, Nl
inline const std::string kFffd = "\xEF\xBF\xBD";        // U+FFFD itself
inline const std::string kBad = "\xFC";                 // a Latin-1 u-umlaut: a bad byte
inline const std::string kEAcute = "\xC3\xA9";          // U+00E9
inline const std::string kCapEAcute = "\xC3\x89";       // U+00C9
inline const std::string kNbsp = "\xC2\xA0";            // U+00A0, white space
inline const std::string kEmDash = "\xE2\x80\x94";      // U+2014, punctuation

using memory = std::vector<std::pair<std::string, std::string>>;

// Scanning `in` with the pairs of `mem`, key first and replacement second, must give exactly
// `want`. The order of the pairs does not settle which key wins: in "escaped length beats byte
// length" it is the second pair that replaces the text.
struct textCase {
  const char* name;
  memory mem;
  std::string in;
  std::string want;
};

// Both replacements are in capitals, so the Baker that comes out for smith shows that letter case
// is taken from the text being replaced and not from here.
inline const memory kSmithJohn = {{"SMITH", "BAKER"}, {"JOHN", "PAUL"}};

// A key may not touch a word character on either side, judged from the input: in #12##34 the #
// before #34 counts, not the last Z written. A match found by case folding must also be a key once
// upper-cased, or it is copied. Keys that are longer when escaped go first: three Kelvin signs are
// 9 bytes, but KKK.... grows from 7 to 11 with its dots escaped, so TWO wins. Four Kelvin signs,
// at 12 bytes, beat KKKK X, but the matched KKKK is no key, so the text stays.
inline const std::vector<textCase> kScanCases = {
    textCase{"whole field", kSmithJohn, "SMITH", "BAKER"},
    textCase{"start and end", kSmithJohn, "smith saw SMITH", "Baker saw BAKER"},
    textCase{"boundary not consumed", kSmithJohn, "SMITH JOHN", "BAKER PAUL"},
    textCase{"comma between", kSmithJohn, "SMITH,JOHN", "BAKER,PAUL"},
    textCase{"inside words", kSmithJohn, "SMITHSON JOHNS XSMITH", "SMITHSON JOHNS XSMITH"},
    textCase{"separators are characters", kSmithJohn, "A^SMITH~JOHN&X\\SMITH\\|JOHN",
             "A^BAKER~PAUL&X\\BAKER\\|PAUL"},
    textCase{"double name whole", {{"MARY ANN", "LISA"}, {"MARY", "KAREN"}}, "MARY ANN.",
             "LISA."},
    textCase{"double name cut short", {{"MARY ANN", "LISA"}, {"MARY", "KAREN"}},
             "MARY ANNETTE", "KAREN ANNETTE"},
    textCase{"rejected start consumes one character", {{"ABC DEF", "ONE"}, {"DEF", "TWO"}},
             "XABC DEF", "XABC TWO"},
    textCase{"non-word key after a letter", {{"#1234", "#9999"}}, "A#1234 ", "A#1234 "},
    textCase{"non-word key after a space", {{"#1234", "#9999"}}, " #1234 #1234", " #9999 #9999"},
    textCase{"left neighbour read from the input", {{"#12#", "ZZZZ"}, {"#34", "#99"}},
             "#12##34", "ZZZZ#99"},
    textCase{"capitalised words", {{"MARY ANN", "lisa  marie"}}, "Mary Ann, mARY aNN",
             "Lisa Marie, Lisa Marie"},
    textCase{"capitals", {{"MARY ANN", "lisa  marie"}}, "MARY ANN", "LISA  MARIE"},
    textCase{"no letters gives capitals", {{"#1234", "ab12"}}, "#1234", "AB12"},
    textCase{"metacharacter is literal", {{"12.34", "56.78"}}, "12X34 12.34", "12X34 56.78"},
    textCase{"plus is literal", {{"A+B", "C"}}, "AAB AB A+B", "AAB AB C"},
    textCase{"all metacharacters", {{"\\.+*?()|[]{}^$", "X"}}, "(\\.+*?()|[]{}^$)",
             "(X)"},
    textCase{"Kelvin sign copied, scan goes on", {{"KATE", "BETTY"}}, kKelvin + "ate kate",
             kKelvin + "ate Betty"},
    textCase{"Kelvin key, ASCII text copied", {{kKelvin + "ATE", "BETTY"}},
             "KATE " + kKelvin + "ATE", "KATE BETTY"},
    textCase{"long s upper-cases to a key", {{"SAM", "PAUL"}}, kLongS + "am", "Paul"},
    textCase{"sharp s", {{"STRA" + kSharpS + "E", "OAK"}},
             "Stra" + kSharpS + "e STRA" + kCapSharpS + "E",
             "Oak STRA" + kCapSharpS + "E"},
    textCase{"non-ASCII case", {{kCapEAcute + "MILE", "LISA"}}, kEAcute + "mile",
             "Lisa"},
    textCase{"escaped length beats byte length",
             {{kKelvin + kKelvin + kKelvin, "ONE"}, {"KKK....", "TWO"}}, "kkk.... ",
             "Two "},
    textCase{"escaped length beats character count",
             {{kKelvin + kKelvin + kKelvin + kKelvin, "ONE"}, {"KKKK X", "TWO"}},
             "KKKK X", "KKKK X"},
    textCase{"combining mark in key", {{"JOSE" + kAcute, "PAUL"}}, "Jose" + kAcute + " came",
             "Paul came"},
    textCase{"mark after key", {{"JOSE", "PAUL"}}, "Jose" + kAcute, "Jose" + kAcute},
    textCase{"no normalisation", {{"JOS" + kCapEAcute, "PAUL"}}, "Jose" + kAcute,
             "Jose" + kAcute}};

}  // namespace nimbrel::testing
