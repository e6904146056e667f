// What must hold for every message, whatever it says: over every file of the real
// corpus, of the sample corpus and a set of generated messages, under every combination of -providers
// and -keep-acc and two salts. Everything that no rule touches comes out byte for
// byte, every segment keeps its leading run and its line ending, and each
// treatment keeps the structure that it promises to keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "scrub/walk/message.h"
#include "support/engine.h"
#include "scrub/rules/rules.h"
#include "base/split.h"
#include "hl7/syntax.h"
#include "support/corpus.h"
#include "support/run.h"
#include "support/sample_corpus.h"

namespace nimbrel {
namespace {

using testing::corpusDir;
using testing::readFile;

using sample = testing::sampleFile;

// The lambda runs on the first call and its list stays for the whole process, so every flag
// combination reuses one read of the files. Callers hold a reference to that shared list.
const std::vector<sample>& corpus() {
  static const std::vector<sample> files = [] {
    std::vector<sample> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(corpusDir()))
      if (e.is_regular_file()) out.push_back({e.path().lexically_relative(corpusDir()).string(), readFile(e.path())});
    // Directory iteration has no specified order. Sorting by relative path makes samples run, and
    // failures appear, in the same order each time.
    std::sort(out.begin(), out.end(), [](const sample& a, const sample& b) { return a.name < b.name; });
    return out;
  }();
  return files;
}

// --- Generated messages: every listed field, in the shapes real senders use and
// in the odd ones (empty and null repetitions, subcomponents, escapes, non-ASCII
// bytes, white space, byte-order marks, other separators and line endings).

class messageMaker {
 public:
  // The seed fixes the sequence of numbers drawn. The language doesn't fix the order in which
  // operands of a + chain draw them, so one seed may give different messages under different
  // compilers.
  explicit messageMaker(std::uint32_t seed) : r_(seed) {}

  // Separators are drawn first because the helpers below read them from s_. Each call draws them
  // again, together with the line ending and byte-order mark, so two messages from one maker can
  // differ in all three.
  std::string message() {
    const bool customSeps = pick(5) == 0;
    s_ = customSeps ? seps{'#', '@', '*', '%', '$'} : seps{'|', '^', '~', '\\', '&'};
    static constexpr std::string_view kEnds[] = {"\r", "\n", "\r\n"};
    const std::string_view end = kEnds[pick(3)];
    std::string m = pick(8) == 0 ? "\xEF\xBB\xBF" : "";
    m += "MSH";
    m += s_.fs;
    m += {s_.comp, s_.rep, s_.esc, s_.sub};
    // The literals are written with '^', which fields() swaps for the separator in force: ADT^A01
    // becomes ADT@A01 under the custom set.
    m += fields({"SENDER", "FACILITY", "RECEIVER", "FACILITY", "20240312083000", "", "ADT^A01", "MSG1", "P", "2.5.1"});
    m += end;
    m += "EVN" + std::string(1, s_.fs) + "A01" + std::string(1, s_.fs) + "20240312" + std::string(end);
    for (const segmentRules& rules : ruleSet::builtIn().segments()) {
      if (pick(6) == 0) continue;
      // pick(3) gives 0 to 2, so a segment can run up to two fields past its last listed one.
      // back() needs a rule with at least one field.
      const int last = rules.fields.back().field + static_cast<int>(pick(3));
      std::string seg = pick(10) == 0 ? "  " : "";
      seg += rules.id;
      for (int f = 1; f <= last; ++f) {
        seg += s_.fs;
        // A listed field gets a value of its own kind, any other a filler word that the checker
        // expects back unchanged unless allFields is set.
        const std::optional<kind> k = rules.kindOf(f);
        seg += k ? field(*k) : word();
      }
      // The two trailing spaces belong to this last field: the checker strips only bytes below
      // 0x20 as line ending, so losing a space shows up as a changed field.
      if (pick(4) == 0) seg += s_.fs + std::string("ZZ  ");
      m += seg;
      m += end;
      // Prose that the segment-start test does not take: a continuation line.
      if (rules.id == "OBX" && pick(3) == 0) m += "and more notes" + std::string(end);
    }
    // Added whatever the loop above skipped, so each message ends with a name in a segment written
    // without consulting the rules.
    m += "ZPI" + std::string(1, s_.fs) + name() + std::string(end);
    return m;
  }

 private:
  // The brace lists in message() fill these members by position, so reordering them would silently
  // swap separators. In the custom set '@' is comp, '*' rep, '%' esc and '$' sub.
  struct seps {
    char fs, comp, rep, esc, sub;
  };

  // Returns 0 to n - 1, so pick(5) == 0 holds about one time in five. n must not be zero.
  std::uint32_t pick(std::uint32_t n) { return r_() % n; }

  // A flag rather than out.empty() decides on the separator, so an empty first field still counts:
  // {"", "A"} gives "|A".
  std::string fields(std::initializer_list<std::string_view> fs) {
    std::string out;
    bool first = true;
    for (std::string_view f : fs) {
      if (!first) out += s_.fs;
      first = false;
      std::string g(f);
      std::replace(g.begin(), g.end(), '^', s_.comp);
      out += g;
    }
    return out;
  }

  std::string word() {
    static constexpr std::string_view kWords[] = {"A", "EN", "X1", "HOSP", "IN", "", "M", "Y", "N"};
    return std::string(kWords[pick(std::size(kWords))]);
  }

  std::string name() {
    // Holds the same name in Latin-1 and in UTF-8, plus null, empty, padded and escaped names. The
    // literal before "ERG" is closed early because a hex escape swallows every hex digit after it,
    // and E is one.
    static constexpr std::string_view kNames[] = {
        "OKAFOR", "Nakamura", "ferreira", "Li", "M\xFC" "ller", "M\xC3\xBC" "ller", "O'NEIL", "van der Berg",
        " Smith ", "Q", "\"\"", "", "Z\xC3\xA9", "ANNE-MARIE", "\xE1\xBA\x9E" "ERG", "Mc\\T\\Kay"};
    return std::string(kNames[pick(std::size(kNames))]);
  }

  std::string digits(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + pick(10));
    return s;
  }

  std::string oneValue(kind k) {
    const std::string c(1, s_.comp), sb(1, s_.sub);
    switch (k) {
      case kind::name: {
        std::string v = name();
        if (pick(3) == 0) v += sb + "van";
        for (std::uint32_t n = pick(5); n > 0; --n) v += c + name();
        return v;
      }
      case kind::provider:
        return digits(4 + pick(3)) + c + name() + c + name() + c + (pick(2) ? "Q" : name()) + c + c + "DR" + c + "MD";
      case kind::providerNdl:
        return digits(4) + sb + name() + sb + name() + sb + "Q" + c + "20240101" + c + "3W";
      case kind::id:
      case kind::order:
        return (pick(4) == 0 ? "ab" + digits(3) : digits(3 + pick(6))) + c + c + c + "GH" + sb + "1.2.3" + sb + "ISO" + c + "MR";
      case kind::address:
        return std::to_string(100 + pick(900)) + " Linden Rd" + c + (pick(2) ? "Apt 3B" : "") + c + "Dayton" + c + "OH" +
               c + digits(5) + (pick(3) == 0 ? "-" + digits(4) : "") + c + "USA" + c + "H";
      case kind::telecom:
        return pick(2) ? "(937)555-" + digits(4) + c + "PRN" + c + "PH" + c + c + "1" + c + "937" + c + digits(7) + c + digits(3)
                       : c + "NET" + c + "Internet" + c + "amara.okafor@mailhost.net";
      case kind::ssn:
        return pick(2) ? digits(3) + "-" + digits(2) + "-" + digits(4) : digits(9);
      case kind::date:
      case kind::birthDate: {
        static constexpr std::string_view kDates[] = {"19870614", "20000229", "19000229", "20241301", "1987-06-14",
                                                      "1987", "198706141230-0500", "00000101", "99991231"};
        return std::string(kDates[pick(std::size(kDates))]) + (pick(3) == 0 ? c + "D" : "");
      }
      case kind::freeText:
        return "Seen by " + name() + " for " + name() + "; MRN " + digits(7) + ", SSN " + digits(3) + "-" + digits(2) +
               "-" + digits(4) + c + name() + (pick(2) ? std::string(1, s_.esc) + ".br" + s_.esc : "") + sb + name();
      case kind::otherId:
        return "OH" + digits(7) + c + "OH" + c + "20270614";
      case kind::drop:
        return "Dayton, Ohio";
      case kind::attachment:
        return pick(2) ? "LAB" + c + "AP" + c + "PDF" + c + "Base64" + c + "JVBERi0xLjQK" + digits(8)
                       : "http://pacs/" + digits(6) + c + "PACS" + sb + "1.2.3" + sb + "ISO" + c + "IM" + c + "DICOM";
      case kind::organisation:
        return "Acme " + name() + c + "L" + c + digits(5) + c + c + c + "NPI" + c + c + c + c + "EMP" + digits(4);
      case kind::age:
        return std::to_string(pick(120)) + (pick(4) == 0 ? ".5" : "");
      case kind::verbatim:
        return "20270614" + c + name();
    }
    return {};
  }

  // Out of twelve draws, one gives an empty field, one a null, one four repetitions (value, empty,
  // null, value), and the other nine a single value.
  std::string field(kind k) {
    switch (pick(12)) {
      case 0: return {};
      case 1: return "\"\"";
      case 2: return oneValue(k) + s_.rep + s_.rep + "\"\"" + s_.rep + oneValue(k);
      default: return oneValue(k);
    }
  }

  std::mt19937 r_;
  seps s_{};
};

// The index is the seed and part of the name, so a failure label tells which maker to rerun. Every
// fourth buffer, 100 of the 400, holds two messages, whose separators may differ.
const std::vector<sample>& generated() {
  static const std::vector<sample> msgs = [] {
    std::vector<sample> out;
    for (std::uint32_t i = 0; i < 400; ++i) {
      messageMaker g(i);
      std::string m = g.message();
      if (i % 4 == 0) m += g.message();  // several messages in one buffer
      out.push_back({"generated #" + std::to_string(i), std::move(m)});
    }
    return out;
  }();
  return msgs;
}

// --- The checks.

int byteClass(char c) {
  // Non-ASCII bytes fall through to class 3 whether char is signed or not, so scrambled() demands
  // them unchanged.
  if (c >= '0' && c <= '9') return 0;
  if (c >= 'A' && c <= 'Z') return 1;
  if (c >= 'a' && c <= 'z') return 2;
  return 3;
}

// What `scramble` may do: letters and digits stay letters of the same case and
// digits, every other byte stays in its place.
bool scrambled(std::string_view a, std::string_view b) {
  // Equal strings pass too: this tests shape, not that anything changed. "AB-12" against "QX-90"
  // passes, "Ab" against "AB" fails on the case of its second letter. Whether the salt had an
  // effect is tested in run().
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (byteClass(a[i]) != byteClass(b[i])) return false;
    if (byteClass(a[i]) == 3 && a[i] != b[i]) return false;
  }
  return true;
}

bool isDate(std::string_view s) {
  // The digit test comes first so that std::stoi can't throw. ok() then rejects days that don't
  // exist, such as 19000229, since 1900 was no leap year.
  if (s.size() != 8 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const auto n = [&](std::size_t at, std::size_t len) { return std::stoi(std::string(s.substr(at, len))); };
  return std::chrono::year_month_day{std::chrono::year{n(0, 4)}, std::chrono::month(static_cast<unsigned>(n(4, 2))),
                                     std::chrono::day(static_cast<unsigned>(n(6, 2)))}
      .ok();
}

// Expects eight digits that isDate() has accepted; it does no checking of its own.
std::chrono::sys_days dayOf(std::string_view s) {
  const auto n = [&](std::size_t at, std::size_t len) { return std::stoi(std::string(s.substr(at, len))); };
  return std::chrono::year_month_day{std::chrono::year{n(0, 4)}, std::chrono::month(static_cast<unsigned>(n(4, 2))),
                                     std::chrono::day(static_cast<unsigned>(n(6, 2)))};
}

std::size_t count(std::string_view s, char c) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), c)); }

// Keeps the breaks in order, so comparing two results also catches a CR swapped for an LF, which a
// total would miss.
std::string lineBreaks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c == '\r' || c == '\n') out += c;
  return out;
}

// One comparison of an input buffer with its output; the first broken rule is
// reported with the file, segment and field.
class checker {
 public:
  // The scrubber is held by reference and must outlive the checker. The label is copied, so a
  // temporary string will do.
  checker(const scrubber& s, std::string_view label) : s_(s), label_(label) {}

  bool rewritable = false;  // some value changed in a way that depends on the salt

  void buffer(std::string_view in, std::string_view out) {
    // A treatment that replaces a whole component (a name, a street line, a
    // dropped field) takes the line breaks of a continuation line inside it along;
    // nothing may ever add one.
    if (count(out, '\r') > count(in, '\r') || count(out, '\n') > count(in, '\n'))
      return fail("a line break was added");
    // Segments are compared by position, which means something only once both counts agree; hence
    // the early return.
    const std::vector<std::string_view> a = splitSegments(in);
    const std::vector<std::string_view> b = splitSegments(out);
    if (a.size() != b.size()) return fail("segment count changed");
    // Starts from what msg makes of an empty header. Segments ahead of the first MSH are cut with
    // those separators.
    m_ = msg(s_, {});
    for (std::size_t i = 0; i < a.size() && !failed_; ++i) {
      segment_ = i;
      // Cleared so that a failure about the whole segment isn't reported under the last field of
      // the one before.
      at_ = {};
      segment(a[i], b[i]);
    }
  }

  bool failed() const { return failed_; }

 private:
  // Later failures are dropped, so one checker reports at most once and the report names the first
  // broken rule.
  void fail(std::string what) {
    if (failed_) return;
    failed_ = true;
    ADD_FAILURE() << label_ << ", segment " << segment_ << ": " << what;
  }

  // Messages are put together only on failure: the checks run millions of times.
  bool expect(bool ok, std::string_view what, std::string_view in, std::string_view out) {
    if (!ok) fail(fieldName() + std::string(what) + "\n  in:  " + std::string(in) + "\n  out: " + std::string(out));
    return ok;
  }

  // "PID-5 (XPN) " for the field being checked, or nothing.
  std::string fieldName() const {
    if (at_.label.empty()) return {};
    return std::string(at_.id) + "-" + std::to_string(at_.number) + " (" + std::string(at_.label) + ") ";
  }

  void segment(std::string_view a, std::string_view b) {
    const auto [leadA, restA] = splitPrefix(a);
    const auto [leadB, restB] = splitPrefix(b);
    if (!expect(leadA == leadB, "leading run changed", a, b)) return;
    const std::string_view id = restA.size() < 3 ? std::string_view{} : restA.substr(0, 3);
    if (id == "MSH") m_ = msg(s_, restA);
    const segmentRules* r = id.empty() ? nullptr : ruleSet::builtIn().find(id);
    // With allFields, unlisted segments are rewritten like free text too; MSH never.
    if (id.empty() || id == "MSH" || (r == nullptr && !s_.allFields)) {
      expect(a == b, "an MSH or unlisted segment changed", a, b);
      return;
    }
    std::size_t endA = restA.size(), endB = restB.size();
    while (endA > 0 && static_cast<unsigned char>(restA[endA - 1]) < 0x20) --endA;
    while (endB > 0 && static_cast<unsigned char>(restB[endB - 1]) < 0x20) --endB;
    if (!expect(restA.substr(endA) == restB.substr(endB), "line ending changed", a, b)) return;
    const std::vector<std::string_view> fa = split(restA.substr(0, endA), m_.sep.fs);
    const std::vector<std::string_view> fb = split(restB.substr(0, endB), m_.sep.fs);
    if (!expect(fa.size() == fb.size(), "field count changed", a, b)) return;
    for (std::size_t f = 0; f < fa.size() && !failed_; ++f) {
      const std::optional<kind> k = r == nullptr ? std::nullopt : r->kindOf(static_cast<int>(f));
      if (k) {
        at_ = {id, f, kindName(*k)};
        field(*k, fa[f], fb[f]);
      } else if (f > 0 && s_.allFields) {
        at_ = {id, f, "unlisted, all fields"};
        if (fa[f] != fb[f]) rewritable = true;
        wordsOnly(fa[f], fb[f]);
      } else {
        at_ = {id, f, "unlisted"};
        expect(fa[f] == fb[f], "changed", fa[f], fb[f]);
      }
    }
  }

  void field(kind k, std::string_view a, std::string_view b) {
    const bool passes = a.empty() || isHl7Null(a) || (k == kind::order && s_.keepAcc) ||
                        ((k == kind::provider || k == kind::providerNdl) && !s_.providers);
    if (passes) {
      expect(a == b, "must pass through", a, b);
      return;
    }
    if (k == kind::drop) {
      expect(b.empty(), "must be emptied", a, b);
      return;
    }
    if (a != b) rewritable = true;
    if (k == kind::freeText) return wordsOnly(a, b);
    const std::vector<std::string_view> ra = split(a, m_.sep.rep);
    const std::vector<std::string_view> rb = split(b, m_.sep.rep);
    if (!expect(ra.size() == rb.size(), "repetition count changed", a, b)) return;
    for (std::size_t i = 0; i < ra.size(); ++i) {
      if (ra[i].empty() || isHl7Null(ra[i])) {
        if (!expect(ra[i] == rb[i], "empty or null repetition changed", a, b)) return;
      } else if (!repetition(k, ra[i], rb[i])) {
        expect(false, "broke its structure", ra[i], rb[i]);
        return;
      }
    }
  }

  // Free text changes in its words only.
  void wordsOnly(std::string_view a, std::string_view b) {
    for (char sep : {m_.sep.rep, m_.sep.comp, m_.sep.sub})
      if (!expect(count(a, sep) == count(b, sep), "lost or gained a separator", a, b)) return;
  }

  // A name component after `pick`: unchanged, or one fake word without subcomponents.
  bool picked(std::string_view a, std::string_view b) const {
    return a == b || (!b.empty() && b.find(m_.sep.sub) == std::string_view::npos);
  }

  bool repetition(kind k, std::string_view a, std::string_view b) const {
    if (k == kind::ssn || k == kind::otherId) return scrambled(a, b);
    const std::vector<std::string_view> ca = split(a, m_.sep.comp);
    const std::vector<std::string_view> cb = split(b, m_.sep.comp);
    if (ca.size() != cb.size()) return false;
    const auto same = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < std::min(to, ca.size()); ++i)
        if (ca[i] != cb[i]) return false;
      return true;
    };
    const std::size_t all = ca.size();
    switch (k) {
      case kind::name:
        for (std::size_t i = 0; i < std::min<std::size_t>(3, all); ++i)
          if (!picked(ca[i], cb[i])) return false;
        return same(3, all);
      case kind::provider:
        if (!scrambled(ca[0], cb[0])) return false;
        for (std::size_t i = 1; i < std::min<std::size_t>(4, all); ++i)
          if (!picked(ca[i], cb[i])) return false;
        return same(4, all);
      case kind::providerNdl: {
        const std::vector<std::string_view> sa = split(ca[0], m_.sep.sub);
        const std::vector<std::string_view> sb = split(cb[0], m_.sep.sub);
        if (sa.size() != sb.size() || !scrambled(sa[0], sb[0])) return false;
        for (std::size_t i = 3; i < sa.size(); ++i)
          if (sa[i] != sb[i]) return false;
        return same(1, all);
      }
      case kind::id:
      case kind::order:
        return scrambled(ca[0], cb[0]) && same(1, all);
      case kind::address:
        if (!ca[0].empty() && cb[0].find(m_.sep.sub) != std::string_view::npos) return false;
        if (all > 1 && !ca[1].empty() && !cb[1].starts_with("APT ")) return false;
        if (all > 4 && !scrambled(ca[4], cb[4])) return false;
        return same(2, 4) && same(5, all);
      case kind::telecom:
        for (std::size_t i : {0, 5, 6, 7, 11})
          if (i < all && !scrambled(ca[i], cb[i])) return false;
        if (all > 3 && ca[3] != cb[3] && !(cb[3].starts_with("user") && cb[3].find('@') != std::string_view::npos))
          return false;
        return same(1, 3) && same(4, 5) && same(8, 11) && same(12, all);
      case kind::date:
      case kind::birthDate:
        return date(ca[0], cb[0]) && same(1, all);
      default:
        return false;
    }
  }

  static bool date(std::string_view a, std::string_view b) {
    // Under eight bytes nothing may change. Eight or more that don't open with a real day are
    // scrambled, and a real day is shifted while the rest stays: in 198706141230-0500 the tail
    // 1230-0500 must be identical.
    if (a.size() < 8) return a == b;
    if (!isDate(a.substr(0, 8))) return scrambled(a, b);
    if (b.size() != a.size() || !isDate(b.substr(0, 8)) || a.substr(8) != b.substr(8)) return false;
    const auto shift = (dayOf(b.substr(0, 8)) - dayOf(a.substr(0, 8))).count();
    // Both ends are allowed, and so is no shift. From 20000229, 20010228 is 365 days on and
    // passes; 20010301 is 366 and fails.
    return shift >= -365 && shift <= 365;
  }

  const scrubber& s_;
  std::string label_;
  std::size_t segment_ = 0;
  // The views point into the buffers being compared, so they hold only while buffer() runs.
  struct fieldAt {
    std::string_view id;
    std::size_t number = 0;
    std::string_view label;  // empty: not in a field
  } at_;
  msg m_;
  bool failed_ = false;
};

// allFields has a default, so entries with three values leave it off.
struct flags {
  const char* name;
  bool providers;
  bool keepAcc;
  bool allFields = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const flags& f, std::ostream* os) { *os << f.name; }

class Invariants : public ::testing::TestWithParam<flags> {
 protected:
  // Under two salts: each output deterministic and obeying every rule; where a
  // salt-dependent value was rewritten, the two outputs differ.
  void run(const std::vector<sample>& samples) {
    const scrubber a{"first salt", GetParam().providers, GetParam().keepAcc, GetParam().allFields};
    // Same settings as a but a separate object, so equal outputs can't come from state that a
    // built up on an earlier call.
    const scrubber a2{"first salt", GetParam().providers, GetParam().keepAcc, GetParam().allFields};
    const scrubber b{"second salt", GetParam().providers, GetParam().keepAcc, GetParam().allFields};
    std::size_t failures = 0, rewritten = 0;
    for (const sample& x : samples) {
      const result ra = process(a, x.bytes);
      const result rb = process(b, x.bytes);
      // Whether a message is accepted must not depend on the salt. The one failure allowed is
      // errNoMessage, and such samples get no further checks.
      ASSERT_EQ(ra.ok(), rb.ok()) << x.name;
      if (!ra.ok()) {
        EXPECT_EQ(ra.err, errNoMessage) << x.name;
        continue;
      }
      EXPECT_EQ(ra.bytes, process(a2, x.bytes).bytes) << x.name << ": not deterministic";
      checker ca(a, x.name + " (first salt)");
      ca.buffer(x.bytes, ra.bytes);
      checker cb(b, x.name + " (second salt)");
      cb.buffer(x.bytes, rb.bytes);
      if (ca.rewritable) {
        EXPECT_NE(ra.bytes, rb.bytes) << x.name << ": the salt made no difference";
      }
      rewritten += ca.rewritable;
      // A sample counts once even if both salts break a rule. The assertion below ends the run at
      // the tenth such sample, so one fault doesn't flood the log.
      failures += ca.failed() || cb.failed();
      ASSERT_LT(failures, 10u) << "stopping after ten files";
    }
    // Both numbers go into the test report, where a low "rewritten" shows that the samples gave
    // the rules little to do.
    RecordProperty("buffers", static_cast<int>(samples.size()));
    RecordProperty("rewritten", static_cast<int>(rewritten));
  }
};

TEST_P(Invariants, RealCorpus) {
  NIMBREL_REQUIRE_REAL_CORPUS();
  // run() passes trivially on an empty list, so a nearly empty corpus has to fail here.
  ASSERT_GT(corpus().size(), 100u) << "corpus missing at " << corpusDir();
  run(corpus());
}

TEST_P(Invariants, GeneratedMessages) { run(generated()); }

TEST_P(Invariants, SampleCorpus) { run(testing::sampleCorpus()); }

// All four settings of providers and keepAcc run with allFields off; allFields then runs alone and
// with both. The names become part of the test names, so they must be unique and free of spaces
// and dashes.
INSTANTIATE_TEST_SUITE_P(Flags, Invariants,
                         ::testing::Values(flags{"plain", false, false}, flags{"providers", true, false},
                                           flags{"keepAcc", false, true}, flags{"providersKeepAcc", true, true},
                                           flags{"allFields", false, false, true},
                                           flags{"allFieldsProvidersKeepAcc", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Found by fuzz_process: an identifier that ends in a line break (its field runs
// on into a continuation line) was recorded with the break, and every mention in
// free text then received it, so the output gained a segment " ZZZ|y".
TEST(InvariantsRegression, ReplacementNeverAddsALineBreak) {
  const scrubber s{"s1", false, false};
  // The line "|x" starts no segment, so PID-3 is "1234" plus its CR. OBX-5 mentions 1234 just
  // before " ZZZ", where an inserted break would put ZZZ| at a line start.
  const std::string in = "MSH|^~\\&|A\rPID|1||1234\r|x\rOBX|1|TX|||see 1234 ZZZ|y\r";
  const result r = process(s, in);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(lineBreaks(r.bytes), lineBreaks(in));
  EXPECT_EQ(splitSegments(r.bytes).size(), splitSegments(in).size());
}

}  // namespace
}  // namespace nimbrel
