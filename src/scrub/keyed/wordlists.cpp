// The word lists of fake names and streets, and matching a fake to the case of what it replaces.
#include "scrub/keyed/wordlists.h"

#include <array>

#include "scrub/keyed/unicode.h"

namespace nimbrel {
namespace {

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t b = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > b) out.emplace_back(text.substr(b, i - b));
  }
  return out;
}

const std::vector<std::string> kLastNames = words(
    "SMITH JOHNSON WILLIAMS BROWN JONES GARCIA MILLER DAVIS RODRIGUEZ MARTINEZ "
    "HERNANDEZ LOPEZ WILSON ANDERSON THOMAS TAYLOR MOORE JACKSON MARTIN LEE "
    "PEREZ THOMPSON WHITE HARRIS SANCHEZ CLARK RAMIREZ LEWIS ROBINSON WALKER "
    "YOUNG ALLEN KING WRIGHT SCOTT TORRES NGUYEN HILL FLORES ADAMS "
    "NELSON BAKER HALL RIVERA CAMPBELL MITCHELL CARTER ROBERTS TESTPATIENT DOE");

const std::vector<std::string> kFirstNames = words(
    "JAMES MARY ROBERT PATRICIA JOHN JENNIFER MICHAEL LINDA DAVID ELIZABETH "
    "WILLIAM BARBARA RICHARD SUSAN JOSEPH JESSICA THOMAS SARAH CHARLES KAREN "
    "DANIEL LISA MATTHEW NANCY ANTHONY BETTY MARK SANDRA DONALD ASHLEY "
    "STEVEN KIMBERLY PAUL EMILY ANDREW DONNA JOSHUA MICHELLE KENNETH CAROL "
    "KEVIN AMANDA BRIAN MELISSA GEORGE DEBORAH TIMOTHY STEPHANIE");

const std::vector<std::string> kStreetNames = words(
    "MAIN OAK PINE MAPLE CEDAR ELM WASHINGTON LAKE HILL PARK "
    "WALNUT SPRUCE RIDGE CHURCH MILL WILLOW HICKORY DOGWOOD MAGNOLIA BIRCH");

const std::vector<std::string> kStreetTypes = words("ST AVE RD DR LN CT BLVD WAY");

// What title-casing does with an ASCII byte: white space ends a word; a letter
// starts one in upper case and goes on in lower case; other bytes stay.
struct asciiCase {
  bool space;
  char upper;
  char lower;
};
constexpr std::array<asciiCase, 128> kAsciiCase = [] {
  std::array<asciiCase, 128> t{};
  for (int c = 0; c < 128; ++c) {
    const char low = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
    t[c] = {c == ' ' || (c >= '\t' && c <= '\r'), low >= 'a' && low <= 'z' ? static_cast<char>(low - 32) : low, low};
  }
  return t;
}();

}  // namespace

const std::vector<std::string>& lastNames() { return kLastNames; }
const std::vector<std::string>& firstNames() { return kFirstNames; }
const std::vector<std::string>& streetNames() { return kStreetNames; }
const std::vector<std::string>& streetTypes() { return kStreetTypes; }

void appendMatchCase(std::string& out, std::string_view replaced, std::string_view fake) {
  // Byte comparison after simple upper-casing; a bad byte becomes U+FFFD, so text
  // holding one never counts as upper-case.
  bool isUpper = true;
  for (std::size_t i = upperAscii(replaced) ? replaced.size() : 0; i < replaced.size() && isUpper;) {
    const auto c = static_cast<unsigned char>(replaced[i]);
    if (c < 0x80) {
      isUpper = !(c >= 'a' && c <= 'z');
      ++i;
      continue;
    }
    const decoded d = decodeAt(replaced, i);
    isUpper = d.cp != kReplacement || d.len == 3;  // a literal U+FFFD maps to itself
    if (isUpper && simpleUpper(d.cp) != d.cp) isUpper = false;
    i += d.len;
  }
  if (isUpper) return appendUpper(out, fake);

  const std::size_t start = out.size();
  bool inWord = false;
  if (isAscii(fake)) {  // every word-list fake: the same steps by table, through a buffer
    // A piece of the fake gives at most one byte more: each space written stands
    // for white space skipped, in this piece or, for its first, in the one before.
    constexpr std::size_t kPiece = 64;
    char buf[kPiece + 1];
    bool any = false;  // a word has been written
    for (std::size_t from = 0; from < fake.size(); from += kPiece) {
      std::size_t n = 0;
      for (const char c : fake.substr(from, kPiece)) {
        const asciiCase k = kAsciiCase[static_cast<unsigned char>(c)];
        if (k.space) {
          inWord = false;
          continue;
        }
        if (!inWord && any) buf[n++] = ' ';
        buf[n++] = inWord ? k.lower : k.upper;
        inWord = true;
        any = true;
      }
      out.append(buf, n);
    }
    return;
  }
  for (std::size_t i = 0; i < fake.size();) {
    const decoded d = decodeAt(fake, i);
    i += d.len;
    if (isSpace(d.cp)) {
      inWord = false;
      continue;
    }
    if (!inWord && out.size() > start) out.push_back(' ');
    const char32_t low = simpleLower(d.cp);
    appendUtf8(out, inWord ? low : simpleUpper(low));
    inWord = true;
  }
}

}  // namespace nimbrel
