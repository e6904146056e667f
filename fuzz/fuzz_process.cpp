// Any byte buffer through `process`, under flags, rules and a salt taken from the
// input.
//
// Input: byte 0 holds the flags (bit 0 providers, bit 1 keepAcc, bit 2 allFields,
// bits 3 to 6 the piece size of the streamed run), byte 1 the salt length (modulo
// 17) and, divided by 17, which of the fixed rule sets below applies (0: the
// built-in rules), then the salt, then the buffer. fuzz/run.sh gives the real
// messages this prefix when it builds the seed corpus.
//
// Besides the sanitizers, it checks what must hold for any input: the output is
// deterministic; the only error is errNoMessage, exactly when no segment is an
// MSH or a listed one; rewriting never adds a line break, so the output cuts into
// the same segments; MSH (and, without allFields, unlisted segments) come out byte
// for byte, and every segment keeps its leading run, its field 0 (the id), its
// field count and its line ending; counting into a report changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hl7/syntax.h"
#include "nimbrel/nimbrel.hpp"
#include "scrub/walk/message.h"
#include "scrub/rules/rules.h"
#include "scrub/rules/rulesfile.h"
#include "scrub/rules/safeharbor.h"

namespace {

using namespace nimbrel;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_process: invariant broken: %s\n", what);
  std::abort();
}

bool sameStatus(const status& a, const status& b) { return a.kind == b.kind && a.text == b.text; }

// The three bytes after the leading run; empty when fewer follow.
std::string_view idOf(std::string_view seg) {
  const std::string_view rest = splitPrefix(seg).second;
  return rest.size() < 3 ? std::string_view{} : rest.substr(0, 3);
}

std::vector<std::string_view> splitSegments(std::string_view in) {
  std::vector<std::string_view> out;
  segmentCursor c(in);
  for (std::string_view seg; c.next(seg);) out.push_back(seg);
  return out;
}

class collect final : public sink {
 public:
  void write(std::string_view bytes) override { s.append(bytes); }
  std::string s;
};

// The rule sets a run may draw: none, the profile, two site files that use every
// kind, mode and option, and the profile with one of them after it.
struct ruleChoice {
  const char* profile;
  const char* rules;
};
constexpr ruleChoice kRuleChoices[] = {
    {"", ""},
    {"safe-harbor", ""},
    {"", "[fields]\n\"ZPI-3\" = \"name\"\n\"ZPI-5\" = \"date\"\n\"OBX-5\" = \"keep\"\n\"PV1-44\" = \"birth-date\"\n"
         "\"EVN-5\" = \"provider\"\n\"AL1-3\" = \"free-text\"\n\"ZPD-2\" = \"provider-ndl\"\n\"ZAD-1\" = \"address\"\n"
         "\"ZTE-1\" = \"telecom\"\n\"ZSS-1\" = \"ssn\"\n\"ZDR-1\" = \"drop\"\n\"ZAC-1\" = \"order\"\n"
         "[dates]\nmode = \"patient-shift\"\ncomponents = true\n"},
    {"", "[fields]\n\"PID-11\" = \"keep\"\n\"ZID-2\" = \"id\"\n\"MSH-7\" = \"date\"\n\"NTE-3\" = \"other-id\"\n"
         "[addresses]\nmode = \"safe-harbor\"\n[free-text]\npatterns = true\nrecord-all = true\n[options]\nkeep-acc = true\n"},
    {"safe-harbor", "[fields]\n\"ZPI-3\" = \"name\"\n\"OBX-5\" = \"keep\"\n[dates]\nmode = \"patient-shift\"\n"},
};

// The rules of the current run, for the checks below.
const ruleSet* current = &ruleSet::builtIn();

bool listed(std::string_view id) {
  if (id.empty()) return false;
  return id == "MSH" ? current->msh() != nullptr : current->find(id) != nullptr;
}

// The bytes below 0x20 at the end of a segment: its line ending and what
// precedes it, back to the first of the message's separators (`d`), which may be
// such a byte too and end a component that a rewrite empties.
std::string_view trailing(std::string_view seg, const delimiters& d) {
  const auto separator = [&d](char c) { return c == d.fs || c == d.comp || c == d.rep || c == d.sub || c == d.esc; };
  std::size_t n = seg.size();
  while (n > 0 && static_cast<unsigned char>(seg[n - 1]) < 0x20 && !separator(seg[n - 1])) --n;
  return seg.substr(n);
}

std::size_t count(std::string_view s, char c) {
  std::size_t n = 0;
  for (char b : s) n += b == c;
  return n;
}

// Whether a segment may change at all: listed ones, and with allFields every
// segment with an id but MSH.
bool rewritable(std::string_view id, bool allFields) {
  return listed(id) || ((allFields || current->dateComponents) && !id.empty() && id != "MSH");
}

void checkSegments(std::string_view in, std::string_view out, bool allFields) {
  // A rewrite may drop a line break (a name spanning two lines becomes one word)
  // but must never add one: an added break could start a segment of its own.
  require(count(out, '\r') <= count(in, '\r'), "more CR bytes in the output");
  require(count(out, '\n') <= count(in, '\n'), "more LF bytes in the output");

  const std::vector<std::string_view> a = splitSegments(in);
  const std::vector<std::string_view> b = splitSegments(out);
  require(a.size() == b.size(), "segment count changed");
  delimiters d;  // each message's, from its MSH segment
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::string_view id = idOf(a[i]);
    if (id == "MSH") d = readDelimiters(splitPrefix(a[i]).second);
    if (!rewritable(id, allFields)) {
      require(a[i] == b[i], "an MSH or unlisted segment changed");
      continue;
    }
    require(splitPrefix(a[i]).first == splitPrefix(b[i]).first, "leading run changed");
    require(trailing(a[i], d) == trailing(b[i], d), "line ending changed");
  }
}

// Field separators per segment: a listed segment keeps its field count. The
// separator of each message comes from its MSH segment, as `process` reads it.
void checkFieldCounts(std::string_view in, std::string_view out, bool allFields) {
  const std::vector<std::string_view> a = splitSegments(in);
  const std::vector<std::string_view> b = splitSegments(out);
  char fs = '|';
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::string_view id = idOf(a[i]);
    if (id == "MSH") fs = readDelimiters(splitPrefix(a[i]).second).fs;
    if (!rewritable(id, allFields)) continue;
    require(count(a[i], fs) == count(b[i], fs), "field count changed");
    // Field 0 is never rewritten. It is the three-byte id of every segment start;
    // only a first line that starts no segment may have a shorter one.
    const std::string_view restA = splitPrefix(a[i]).second, restB = splitPrefix(b[i]).second;
    require(restA.substr(0, restA.find(fs)) == restB.substr(0, restB.find(fs)), "segment id changed");
  }
}

bool holdsMessage(std::string_view in) {
  for (std::string_view seg : splitSegments(in)) {
    const std::string_view id = idOf(seg);
    if (id == "MSH" || listed(id)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const unsigned flags = raw.empty() ? 0 : static_cast<unsigned char>(raw[0]);
  const std::string_view rest = raw.substr(raw.empty() ? 0 : 1);
  const std::size_t saltLen = rest.empty() ? 0 : static_cast<unsigned char>(rest[0]) % 17;
  const ruleChoice& choice =
      kRuleChoices[rest.empty() ? 0 : (static_cast<unsigned char>(rest[0]) / 17) % std::size(kRuleChoices)];
  const std::string_view afterLen = rest.substr(rest.empty() ? 0 : 1);
  const std::string_view salt = afterLen.substr(0, saltLen);
  const std::string_view in = afterLen.substr(salt.size());

  // The library refuses an empty salt; a fixed first byte keeps every input usable.
  const settings set{.salt = "f" + std::string(salt),
                     .providers = (flags & 1) != 0,
                     .keepAcc = (flags & 2) != 0,
                     .allFields = (flags & 4) != 0,
                     .profile = choice.profile,
                     .rules = choice.rules};
  const deidentifier d(set);
  require(d.check().ok(), "a fixed rule set was refused");
  // The same rule set, built here for the checks.
  static const std::vector<std::shared_ptr<const ruleSet>> sets = [] {
    std::vector<std::shared_ptr<const ruleSet>> v;
    for (const ruleChoice& c : kRuleChoices) {
      siteRules all;
      const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> n;
        for (const kindInfo& k : kindTable) n.push_back(k.name);
        return n;
      }();
      if (*c.profile != '\0') all = readRules(builtinProfile(c.profile), c.profile, names).rules;
      if (*c.rules != '\0') all.apply(readRules(c.rules, "rules", names).rules);
      v.push_back(*c.profile == '\0' && *c.rules == '\0' ? nullptr : std::make_shared<const ruleSet>(all));
    }
    return v;
  }();
  const auto& chosen = sets[static_cast<std::size_t>(&choice - kRuleChoices)];
  current = chosen ? chosen.get() : &ruleSet::builtIn();
  const bool allFields = set.allFields;
  const output r = d.process(in);

  // A fresh object with the same settings: nothing may depend on earlier calls.
  // Under a rule set the same object again (building one reads its TOML, which
  // would take most of the run); the engine each call uses is the thread's either way.
  const output r2 = chosen ? d.process(in) : deidentifier(set).process(in);
  require(r.bytes == r2.bytes && sameStatus(r, r2), "output not deterministic");

  // Counting into a report changes no byte, and counts what went in and out.
  report counts;
  const output r3 = d.process(in, counts);
  require(r3.bytes == r.bytes && sameStatus(r3, r), "counting changed the output");
  const report::totals t = counts.sum();
  require(t.bytesIn == in.size() && t.bytesOut == r.bytes.size(), "report bytes disagree");
  for (const report::field& f : counts.fields())
    require(f.changed <= f.repetitions && f.seen <= t.segments, "report counts out of range");

  // The same input fed in pieces of 1 to 16 bytes gives the same bytes.
  collect streamed;
  stream st(d);
  const std::size_t piece = ((flags >> 3) & 15) + 1;
  for (std::size_t at = 0; at < in.size(); at += piece)
    require(st.feed(in.substr(at, piece), streamed).ok(), "feed failed");
  require(sameStatus(st.finish(streamed), r) && streamed.s == r.bytes, "streamed output differs");

  require(r.ok() == holdsMessage(in), "error status disagrees with the segments");
  if (!r.ok()) {
    require(r.kind == errorKind::noMessage && r.text == errNoMessage, "an error other than errNoMessage");
    require(r.bytes.empty(), "output alongside an error");
    return 0;
  }
  checkSegments(in, r.bytes, allFields);
  checkFieldCounts(in, r.bytes, allFields);
  return 0;
}
