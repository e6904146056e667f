// The name finder: the text cut into words, then each word read with its
// neighbours against the tables of titles, relation words and given names.
#include "scrub/text/names.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "scrub/keyed/wordlists.h"

namespace nimbrel {
namespace {

// English titles of a person (no "Dr": a clinician, whose name is no patient's).
constexpr std::array<std::string_view, 7> kTitles{"MASTER", "MISS", "MR", "MRS", "MS", "MSTR", "MX"};

// English words for a relative or a person close to the patient, before whom a
// name stands ("sister Maria", "his wife Ana Lopez"). "BY" is one after the
// words of kBringers only ("escorted by John").
constexpr std::array<std::string_view, 44> kRelations{
    "AUNT",        "BOYFRIEND",   "BROTHER",       "BY",         "CAREGIVER",   "CARER",      "COUSIN",
    "DAD",         "DAUGHTER",    "FATHER",        "FIANCE",     "FIANCEE",     "FRIEND",     "GIRLFRIEND",
    "GRANDDAUGHTER", "GRANDFATHER", "GRANDMA",     "GRANDMOTHER", "GRANDPA",    "GRANDSON",   "GUARDIAN",
    "HUSBAND",     "MOM",         "MOTHER",        "MUM",        "NEIGHBOR",    "NEIGHBOUR",  "NEPHEW",
    "NIECE",       "PARTNER",     "POA",           "ROOMMATE",   "SIBLING",     "SISTER",     "SON",
    "SPOUSE",      "STEPDAUGHTER", "STEPFATHER",   "STEPMOTHER", "STEPSON",     "UNCLE",      "WIFE",
    "GODMOTHER",   "GODFATHER"};
constexpr std::array<std::string_view, 5> kBringers{"ACCOMPANIED", "BROUGHT", "DRIVEN", "ESCORTED", "IN"};

// Listed given names that are everyday English words too ("Will", "May",
// "Hope", "Mark"): a name only after a title or a relation word, or recorded.
constexpr std::array<std::string_view, 146> kCommonWordNames{
    "ALMA",   "AMBER",  "ANGEL",  "APRIL",   "ART",     "ASH",     "AUGUST",   "AUTUMN",   "BASIL",  "BELL",
    "BILL",   "BLISS",  "BO",     "BOB",     "BROOK",   "BUCK",    "BUD",      "CANDY",    "CAROL",  "CASE",
    "CHANCE", "CHARITY", "CHASE", "CHER",    "CHERRY",  "CHIP",    "CHRISTIAN", "CLAY",    "CLEVELAND", "CLIFF",
    "COLE",   "CONSTANCE", "CRYSTAL", "DALE", "DAWN",   "DEAN",    "DELL",     "DESIRE",   "DOT",    "DREW",
    "DUSTY",  "EARL",   "EVE",    "FAITH",   "FERN",    "FLORA",   "FRANK",    "GALE",     "GAY",    "GENE",
    "GINGER", "GLEN",   "GRACE",  "GRANT",   "GUY",     "HAL",     "HARMONY",  "HAZEL",    "HEATH",  "HEATHER",
    "HERB",   "HOLLY",  "HONEY",  "HOPE",    "HUNTER",  "IRIS",    "IVY",      "JACK",     "JADE",   "JAN",
    "JEAN",   "JEWEL",  "JOY",    "JUNE",    "KAY",     "KIT",     "LANCE",    "LANE",     "LEE",    "LILY",
    "LONG",   "LOTUS",  "MAJOR",  "MARCH",   "MARK",    "MARSH",   "MASON",    "MAX",      "MAY",    "MERCY",
    "MERRY",  "MILES",  "MINT",   "MISTY",   "MORE",    "NICK",    "NORM",     "NORMAN",   "OLIVE",  "PAGE",
    "PARIS",  "PARKER", "PAT",    "PATIENCE", "PEARL",  "PENNY",   "PIERCE",   "PRINCE",   "PRUDENCE", "RANDY",
    "RAY",    "REED",   "REX",    "RICH",    "ROBIN",   "ROCKY",   "ROD",      "ROSE",     "ROYAL",  "RUBY",
    "RUSTY",  "SAGE",   "SAL",    "SANDY",   "SKY",     "SOLOMON", "STERLING", "STORMY",   "SUE",    "SUNNY",
    "TAD",    "TRACE",  "TRENT",  "VAL",     "VAN",     "VANCE",   "VIOLET",   "WADE",     "WARD",   "WES",
    "WEST",   "WILL",   "WIN",    "WOOD",    "WOODY",   "YOUNG"};

// Capitalised words that stand beside names but are none: a neighbour that is
// one of them ends a name.
constexpr std::array<std::string_view, 46> kNotNames{
    "A",   "AM",  "AN",    "AND",     "ARE",  "AS",   "AT",   "BUT",  "CALLED", "DOB",  "DR",  "FOR",
    "FROM", "HAD", "HAS",  "HE",      "HER",  "HIM",  "HIS",  "I",    "IN",     "IS",   "IT",  "MD",
    "MRN", "NO",  "NOT",   "OF",      "ON",   "OR",   "PATIENT", "PER", "PM",   "PT",   "RN",  "SHE",
    "SSN", "THE", "THEIR", "THEY",    "TO",   "VIA",  "WAS",  "WE",   "WITH",   "YOU"};

template <std::size_t N>
constexpr bool sorted(const std::array<std::string_view, N>& a) {
  for (std::size_t i = 1; i < N; ++i)
    if (!(a[i - 1] < a[i])) return false;
  return true;
}
static_assert(sorted(kTitles) && sorted(kBringers) && sorted(kCommonWordNames) && sorted(kNotNames),
              "the tables are searched by halves: keep them sorted");

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& a, std::string_view upper) {
  return std::binary_search(a.begin(), a.end(), upper);
}

// The shapes of a word.
constexpr std::uint8_t kCapital = 1;  // an upper-case ASCII letter, then a lower-case one somewhere
constexpr std::uint8_t kAllCaps = 2;  // ASCII capitals only (an apostrophe or hyphen within)
constexpr std::uint8_t kGlued = 4;    // digits or underscores among its bytes
constexpr std::uint8_t kLetters = 8;  // ASCII letters among its bytes

// What lies between a word and the next.
enum gapKind : std::uint8_t {
  gapNone,   // anything else: the end of a line, other punctuation, the end of the text
  gapSpace,  // spaces or tabs only
  gapDot,    // a full stop, then spaces or tabs
  gapComma,  // a comma, then spaces or tabs
  gapColon,  // a colon, a dash or an opening parenthesis, with spaces or tabs around
};

bool asciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool upperLetter(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool wordByte(unsigned char c) {
  return asciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// What the bytes of `g` between two words are.
gapKind gapOf(std::string_view g) {
  std::size_t i = 0;
  gapKind k = gapSpace;
  if (!g.empty() && (g[0] == '.' || g[0] == ',')) {
    k = g[0] == '.' ? gapDot : gapComma;
    i = 1;
  }
  std::size_t spaces = 0;
  for (; i < g.size(); ++i) {
    const char c = g[i];
    if (c == ' ' || c == '\t') {
      ++spaces;
    } else if ((c == ':' || c == '-' || c == '(') && k == gapSpace) {
      k = gapColon;
    } else {
      return gapNone;
    }
  }
  if (k == gapSpace && spaces == 0) return gapNone;
  return spaces <= 3 ? k : gapNone;
}

// `w` upper-cased into `buf`, or empty when it is longer or not ASCII letters.
std::string_view upperOf(std::string_view w, std::array<char, 24>& buf) {
  if (w.size() > buf.size()) return {};
  for (std::size_t i = 0; i < w.size(); ++i) {
    const auto c = static_cast<unsigned char>(w[i]);
    if (!asciiLetter(c) && c != '-' && c != '\'') return {};
    buf[i] = static_cast<char>(upperLetter(c) || !asciiLetter(c) ? c : c - 32);
  }
  return {buf.data(), w.size()};
}

bool givenName(std::string_view upper) {
  const auto names = givenNames();
  return !upper.empty() && std::binary_search(names.begin(), names.end(), upper);
}

}  // namespace

bool isNameTitle(std::string_view upper) { return listed(kTitles, upper); }
bool isRelationWord(std::string_view upper) {
  return std::find(kRelations.begin(), kRelations.end(), upper) != kRelations.end();
}
bool isCommonWordName(std::string_view upper) { return listed(kCommonWordNames, upper); }

void nameFinder::cut(std::string_view t) {
  words_.clear();
  std::size_t i = 0;
  const std::size_t n = t.size();
  while (i < n) {
    while (i < n && !wordByte(static_cast<unsigned char>(t[i]))) ++i;
    if (i == n) break;
    const std::size_t b = i;
    bool lower = false, upper = false, glued = false;
    for (; i < n; ++i) {
      const auto c = static_cast<unsigned char>(t[i]);
      if (wordByte(c)) {
        lower = lower || (c >= 'a' && c <= 'z');
        upper = upper || upperLetter(c);
        glued = glued || (c >= '0' && c <= '9') || c == '_';
        continue;
      }
      // An apostrophe or hyphen before a capital joins: "O'Brien", "Garcia-Lopez".
      if ((c == '\'' || c == '-') && i > b && i + 1 < n && upperLetter(static_cast<unsigned char>(t[i + 1])) &&
          asciiLetter(static_cast<unsigned char>(t[i - 1])))
        continue;
      break;
    }
    std::uint8_t shape = glued ? kGlued : 0;
    if (!glued && upperLetter(static_cast<unsigned char>(t[b]))) shape |= lower ? kCapital : kAllCaps;
    if (upper || lower) shape |= kLetters;
    words_.push_back({static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(i), shape, gapNone});
  }
  for (std::size_t w = 0; w + 1 < words_.size(); ++w)
    words_[w].gap = gapOf(t.substr(words_[w].end, words_[w + 1].start - words_[w].end));
}

void nameFinder::pieces(std::string_view t, std::size_t w, recordedTest recorded, const void* context,
                        std::vector<nameHit>& hits) const {
  const std::size_t b = words_[w].start, e = words_[w].end;
  const auto digit = [&](std::size_t i) { return t[i] >= '0' && t[i] <= '9'; };
  for (std::size_t i = b; i < e;) {
    if (t[i] == '_') {
      ++i;
      continue;
    }
    const std::size_t from = i;
    const bool digits = digit(i);
    while (i < e && t[i] != '_' && digit(i) == digits) ++i;
    // A piece is a value of its own only beside others: the whole word is the matcher's.
    if (i - from >= 3 && (from > b || i < e) && recorded(context, t.substr(from, i - from)))
      hits.push_back({from, i, nameRole::recorded, pattern::nameBeside});
  }
}

void nameFinder::find(std::string_view t, recordedTest recorded, const void* context, std::vector<nameHit>& hits) {
  hits.clear();
  cut(t);
  const std::size_t n = words_.size();
  std::array<char, 24> buf{}, nextBuf{};
  const auto text = [&](std::size_t w) { return t.substr(words_[w].start, words_[w].end - words_[w].start); };
  const auto upper = [&](std::size_t w, std::array<char, 24>& b) { return upperOf(text(w), b); };
  const auto isRecorded = [&](std::size_t w) { return recorded(context, text(w)); };
  // A word that may be a name: capitalised or in capitals, and no table's word.
  const auto nameShaped = [&](std::size_t w) {
    if (w >= n || (words_[w].shape & (kCapital | kAllCaps)) == 0) return false;
    std::array<char, 24> b{};
    const std::string_view u = upper(w, b);
    return !listed(kNotNames, u) && !isNameTitle(u) && !isRelationWord(u);
  };
  // `w` followed by a name of the same shape: the family name after a given one.
  const auto familyAfter = [&](std::size_t w) {
    return words_[w].gap == gapSpace && nameShaped(w + 1) && words_[w + 1].shape == words_[w].shape;
  };
  std::size_t free = 0;  // words before it are taken
  const auto hit = [&](std::size_t w, nameRole role, pattern p) {
    hits.push_back({words_[w].start, words_[w].end, role, p});
    free = w + 1;
  };
  // A given name at `w` and, when one follows, its family name.
  const auto person = [&](std::size_t w, pattern p) {
    hit(w, nameRole::given, p);
    if (familyAfter(w)) hit(w + 1, nameRole::family, p);
  };

  for (std::size_t w = 0; w < n; w = std::max(w + 1, free)) {
    const std::uint8_t shape = words_[w].shape;
    if (shape & kGlued) {
      pieces(t, w, recorded, context, hits);
      continue;
    }
    if ((shape & kLetters) == 0) continue;
    const std::string_view u = upper(w, buf);
    const auto gap = static_cast<gapKind>(words_[w].gap);
    const std::size_t next = w + 1;
    const bool nextName = nameShaped(next);
    const std::string_view nu = nextName ? upper(next, nextBuf) : std::string_view();
    if ((shape & (kCapital | kAllCaps)) && isNameTitle(u) && nextName && (gap == gapDot || gap == gapSpace)) {
      // "Mr. Ly", "Mr Ly", "MR. LY"; without the full stop, capitals ("MR" also reads
      // as mitral regurgitation) only before a given or recorded name.
      const bool sure = gap == gapDot || (words_[next].shape & kCapital) || isRecorded(next) ||
                        (givenName(nu) && !isCommonWordName(nu));
      if (!sure) continue;
      if (givenName(nu) && familyAfter(next)) {
        person(next, pattern::nameTitle);
      } else {
        hit(next, nameRole::family, pattern::nameTitle);
      }
      continue;
    }
    if (isRelationWord(u) && nextName && (gap == gapSpace || gap == gapColon || gap == gapComma)) {
      if (u == "BY") {
        std::array<char, 24> b{};
        if (w == 0 || words_[w - 1].gap != gapSpace || !listed(kBringers, upper(w - 1, b))) continue;
      }
      // "sister Maria", "wife: Ana Lopez"; a capitalised word alone ("mother Hx")
      // is no name unless a family name follows it.
      if (givenName(nu) || isRecorded(next) || ((words_[next].shape & kCapital) && familyAfter(next)))
        person(next, pattern::nameRelation);
      continue;
    }
    if ((shape & kCapital) && u.size() >= 3 && givenName(u) && !isCommonWordName(u) && familyAfter(w)) {
      // "Gonzales, Maria Elena" has its family name first.
      if (w > 0 && w - 1 >= free && words_[w - 1].gap == gapComma && (words_[w - 1].shape & kCapital) &&
          nameShaped(w - 1) && !isRecorded(w - 1))
        hit(w - 1, nameRole::family, pattern::givenName);
      if (isRecorded(w)) {
        // The memory replaces it; its neighbour is a family name all the same.
        if (!isRecorded(next)) hit(next, nameRole::family, pattern::nameBeside);
      } else {
        person(w, pattern::givenName);
      }
      continue;
    }
    if (givenName(u) && isRecorded(w) && familyAfter(w) && !isRecorded(next))
      hit(next, nameRole::family, pattern::nameBeside);
  }
}

}  // namespace nimbrel
