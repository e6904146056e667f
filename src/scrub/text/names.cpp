// The name finder: the text cut into words, then each word read with its
// neighbours against the tables of titles, relation words and given names.
#include "scrub/text/names.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "scrub/keyed/hash.h"
#include "scrub/keyed/wordlists.h"

namespace nimbrel {
namespace {

// English titles of a person (no "Dr": a clinician, whose name is no patient's).
constexpr std::array<std::string_view, 7> kTitles{"MASTER", "MISS", "MR", "MRS", "MS", "MSTR", "MX"};

// English words for a relative or a person close to the patient, before whom a
// name stands ("sister Maria", "his wife Ana Lopez"). "BY" is one after the
// words of kBringers only ("escorted by John").
constexpr std::array<std::string_view, 44> kRelations{
    "AUNT", "BOYFRIEND", "BROTHER", "BY", "CAREGIVER", "CARER", "COUSIN", "DAD", "DAUGHTER", "FATHER",
    "FIANCE", "FIANCEE", "FRIEND", "GIRLFRIEND", "GODFATHER", "GODMOTHER", "GRANDDAUGHTER", "GRANDFATHER",
    "GRANDMA", "GRANDMOTHER", "GRANDPA", "GRANDSON", "GUARDIAN", "HUSBAND", "MOM", "MOTHER", "MUM",
    "NEIGHBOR", "NEIGHBOUR", "NEPHEW", "NIECE", "PARTNER", "POA", "ROOMMATE", "SIBLING", "SISTER", "SON",
    "SPOUSE", "STEPDAUGHTER", "STEPFATHER", "STEPMOTHER", "STEPSON", "UNCLE", "WIFE"};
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
static_assert(sorted(kTitles) && sorted(kRelations) && sorted(kBringers) && sorted(kCommonWordNames) && sorted(kNotNames),
              "the tables are searched by halves: keep them sorted");

// What the tables say of an upper-cased word: a bit per table.
enum wordFlag : std::uint8_t {
  flagTitle = 1,
  flagRelation = 2,
  flagBringer = 4,
  flagCommon = 8,  // kCommonWordNames
  flagNotName = 16,
  flagGiven = 32,  // givenNames()
};

// Every table's words in one open-addressing table, built once: a word's flags
// cost one probe.
class wordTable {
 public:
  wordTable() {
    const std::size_t n = givenNames().size() + kTitles.size() + kRelations.size() + kBringers.size() +
                    kCommonWordNames.size() + kNotNames.size();
    std::size_t size = 1;
    while (size < 2 * n) size <<= 1;
    slots_.assign(size, {});
    for (std::string_view w : givenNames()) put(w, flagGiven);
    for (std::string_view w : kTitles) put(w, flagTitle);
    for (std::string_view w : kRelations) put(w, flagRelation);
    for (std::string_view w : kBringers) put(w, flagBringer);
    for (std::string_view w : kCommonWordNames) put(w, flagCommon);
    for (std::string_view w : kNotNames) put(w, flagNotName);
    for (std::string_view w : kRelations) relationStarts_[w.size() & 31] |= 1U << (w[0] - 'A');
    for (std::string_view w : kBringers) relationStarts_[w.size() & 31] |= 1U << (w[0] - 'A');
  }
  // The flags of `upper` (upper-case ASCII); 0 for a word no table holds.
  std::uint8_t flagsOf(std::string_view upper) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hashBytes(upper) & mask;; i = (i + 1) & mask) {
      const slot& s = slots_[i];
      if (s.word.empty()) return 0;
      if (s.word == upper) return s.flags;
    }
  }
  // Whether some relation word (or a word of kBringers) has `length` letters and
  // begins with `first` (A to Z): the one test most lower-case words get.
  bool mayBeRelation(std::size_t length, char first) const {
    return length < 32 && (relationStarts_[length] >> (first - 'A') & 1U) != 0;
  }

 private:
  struct slot {
    std::string_view word;
    std::uint8_t flags = 0;
  };
  void put(std::string_view w, std::uint8_t f) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hashBytes(w) & mask;; i = (i + 1) & mask) {
      slot& s = slots_[i];
      if (s.word.empty()) s.word = w;
      if (s.word == w) {
        s.flags |= f;
        return;
      }
    }
  }
  std::vector<slot> slots_;
  std::array<std::uint32_t, 32> relationStarts_{};
};

const wordTable& words() {
  static const wordTable t;
  return t;
}

// The shapes of a word.
constexpr std::uint8_t kCapital = 1;  // an upper-case ASCII letter, then a lower-case one somewhere
constexpr std::uint8_t kAllCaps = 2;  // ASCII capitals only (an apostrophe or hyphen within)
constexpr std::uint8_t kGlued = 4;    // digits or underscores among its bytes
constexpr std::uint8_t kLetters = 8;  // ASCII letters among its bytes
constexpr std::uint8_t kKnown = 0x80;  // in a word's flags: they have been looked up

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

}  // namespace

bool isNameTitle(std::string_view upper) { return (words().flagsOf(upper) & flagTitle) != 0; }
bool isRelationWord(std::string_view upper) { return (words().flagsOf(upper) & flagRelation) != 0; }
bool isCommonWordName(std::string_view upper) { return (words().flagsOf(upper) & flagCommon) != 0; }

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
    words_.push_back({static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(i), shape, gapNone, 0});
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
    if (i - from >= 3 && (from > b || i < e) && recorded(context, t.substr(from, i - from)) != recordedIn::nowhere)
      hits.push_back({from, i, nameRole::recorded, pattern::nameBeside});
  }
}

std::uint8_t nameFinder::flags(std::string_view t, std::size_t w) {
  word& x = words_[w];
  if (x.flags & kKnown) return x.flags;
  x.flags = kKnown;
  const std::string_view text = t.substr(x.start, x.end - x.start);
  // Lower-case words matter only as relation words: most are turned away by
  // their length and first letter before any look-up.
  if ((x.shape & (kCapital | kAllCaps)) == 0 && !words().mayBeRelation(text.size(), static_cast<char>(text[0] & ~0x20)))
    return x.flags;
  std::array<char, 24> buf{};
  const std::string_view u = upperOf(text, buf);
  if (!u.empty()) x.flags |= words().flagsOf(u);
  return x.flags;
}

void nameFinder::find(std::string_view t, recordedTest recorded, const void* context, bool earlier,
                      std::vector<nameHit>& hits) {
  hits.clear();
  cut(t);
  const std::size_t n = words_.size();
  const auto has = [&](std::size_t w, std::uint8_t f) { return w < n && (flags(t, w) & f) != 0; };
  const auto recordedWhere = [&](std::size_t w) {
    return recorded(context, t.substr(words_[w].start, words_[w].end - words_[w].start));
  };
  const auto isRecorded = [&](std::size_t w) { return recordedWhere(w) != recordedIn::nowhere; };
  const auto given = [&](std::size_t w) { return has(w, flagGiven); };
  // A word that may be a name: capitalised or in capitals, and no table's word
  // but a given name.
  const auto nameShaped = [&](std::size_t w) {
    return w < n && (words_[w].shape & (kCapital | kAllCaps)) != 0 &&
           !has(w, flagNotName | flagTitle | flagRelation);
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
    // A name an earlier message recorded: this message's matcher does not know it.
    if (earlier && (shape & (kCapital | kAllCaps)) && recordedWhere(w) == recordedIn::earlier) {
      hit(w, nameRole::recorded, pattern::nameBeside);
      continue;
    }
    if (flags(t, w) == kKnown) continue;
    const auto gap = static_cast<gapKind>(words_[w].gap);
    const std::size_t next = w + 1;
    if ((shape & (kCapital | kAllCaps)) && has(w, flagTitle) && nameShaped(next) && (gap == gapDot || gap == gapSpace)) {
      // "Mr. Ly", "Mr Ly", "MR. LY"; without the full stop, capitals ("MR" also reads
      // as mitral regurgitation) only before a given or recorded name.
      const bool sure = gap == gapDot || (words_[next].shape & kCapital) || isRecorded(next) ||
                        (given(next) && !has(next, flagCommon));
      if (!sure) continue;
      if (given(next) && familyAfter(next)) {
        person(next, pattern::nameTitle);
      } else {
        hit(next, nameRole::family, pattern::nameTitle);
      }
      continue;
    }
    if (has(w, flagRelation) && nameShaped(next) && (gap == gapSpace || gap == gapColon || gap == gapComma)) {
      // "escorted by John", not "seen by".
      if (words_[w].end - words_[w].start == 2 && (w == 0 || words_[w - 1].gap != gapSpace || !has(w - 1, flagBringer)))
        continue;
      // "sister Maria", "wife: Ana Lopez"; a capitalised word alone ("mother Hx")
      // is no name unless a family name follows it.
      if (given(next) || isRecorded(next) || ((words_[next].shape & kCapital) && familyAfter(next)))
        person(next, pattern::nameRelation);
      continue;
    }
    if (!given(w)) continue;
    // "Gonzales, Maria" has its family name first.
    const bool familyBefore = w > 0 && w - 1 >= free && words_[w - 1].gap == gapComma &&
                              (words_[w - 1].shape & kCapital) && nameShaped(w - 1) && !isRecorded(w - 1);
    if ((shape & kCapital) && words_[w].end - words_[w].start >= 3 && !has(w, flagCommon) &&
        (familyAfter(w) || familyBefore)) {
      if (familyBefore) hit(w - 1, nameRole::family, pattern::givenName);
      if (isRecorded(w)) {
        // The memory replaces it; its neighbour is a family name all the same.
        if (familyAfter(w) && recordedWhere(next) != recordedIn::matched)
          hit(next, nameRole::family, pattern::nameBeside);
      } else {
        person(w, pattern::givenName);
      }
      continue;
    }
    if (familyAfter(w) && isRecorded(w) && recordedWhere(next) != recordedIn::matched)
      hit(next, nameRole::family, pattern::nameBeside);
  }
}

}  // namespace nimbrel
