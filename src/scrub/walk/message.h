// The run's settings (`scrubber`) and the context of one message (`msg`): its
// delimiters, its replacement memory, the memo of its rewritten repetitions and
// its free-text matcher. One `msg` serves message after message on one thread:
// `open` clears it without giving its storage back.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hl7/syntax.h"
#include "scrub/walk/flatmap.h"
#include "scrub/keyed/keyed.h"
#include "scrub/text/matcher.h"
#include "scrub/text/names.h"
#include "scrub/walk/replacements.h"
#include "scrub/rules/rules.h"

namespace nimbrel {

inline constexpr std::string_view errNoMessage = "no HL7 message found, nothing written";

struct scrubber {
  std::string salt;
  bool providers = false;
  bool keepAcc = false;
  bool allFields = false;  // the second pass also runs free text over unlisted fields
  const ruleSet* rules = &ruleSet::builtIn();
  // Where each call adds the identifiers of a small shape it permuted (see
  // msg::permuted); null: nowhere.
  std::atomic<std::uint64_t>* smallShapes = nullptr;

  generator rng(std::string_view tag, std::string_view value) const {
    return generator(seedFor(salt, tag, value));
  }
  // Whether these settings let a field under option `o` pass unchanged.
  bool passes(kindOption o) const;
};

struct fieldTally;  // the counts behind a report (scrub/report/tally.h)
struct segmentTally;
struct segmentRules;

// The two passes over a message: every listed kind but free text first, then
// free text, once the message's replacement memory is complete.
enum class pass : std::uint8_t { first, second };

// Where free text counts what it replaces; null: not counted.
struct textCounts {
  std::uint64_t* values = nullptr;    // recorded values replaced
  std::uint64_t* patterns = nullptr;  // patterns replaced, by category (patternCount of them)
};

struct msg {
  // A context with the delimiters that `header` declares (see readDelimiters).
  msg(const scrubber& run, std::string_view header);
  explicit msg(const scrubber& run);
  msg();
  // Moved, never copied: the matcher holds views of the memory's bytes.
  msg(const msg&) = delete;
  msg& operator=(const msg&) = delete;
  msg(msg&&) = default;
  msg& operator=(msg&&) = default;

  // Starts the next message, with the delimiters that `header` declares.
  void open(std::string_view header);

  const scrubber* settings = nullptr;  // the run's settings and rules
  delimiters sep;  // this message's, as its MSH segment declares them
  replacementMemory repl;
  flatMap memo;  // (kind, repetition) -> its rewritten form, within this message
  // Built from `repl` by the first free-text field of a message that needs it,
  // at most once a message (its automaton only once some text may hold a key);
  // its storage serves message after message.
  textMatcher matcher;
  bool matcherBuilt = false;
  // Whether the memory's shapes are indexed for the name finder, at most once a message.
  bool shapesIndexed = false;
  // The year of MSH-7 (-1: none), for the age limit of birth dates.
  int messageYear = -1;
  // The patient's offset in days under the patient-shift mode; 0: none found,
  // and each date shifts on its own.
  int patientDays = 0;
  // The identifiers permuted since the engine last took these counts, and how
  // many of them had a shape of fewer than kSmallDomain values. Counts only,
  // kept by the const transformers that permute: no output depends on them.
  struct permutedCounts {
    std::uint64_t values = 0;
    std::uint64_t small = 0;
  };
  mutable permutedCounts permuted;

  // Records `replacement` for `value` (see replacementMemory::note); under rules
  // that find names, an identifier's digits without its prefix and zeros too.
  void note(std::string_view value, std::string_view replacement, std::size_t minLen) {
    repl.note(value, replacement, minLen);
    if (settings->rules->textNames) repl.noteTail(value, replacement, minLen);
  }

  // Every transformer appends the new text of its value to `out`.

  // One segment in one pass, under `rules`: those of its id (MSH's for an MSH
  // segment), or null when none lists it. Appends the new segment and returns
  // true, or returns false with `out` as it was when no byte changes. With
  // `counts` (the segment's counts in a report), what the pass did is counted.
  bool rewriteSegment(std::string_view seg, const segmentRules* rules, pass p, segmentTally* counts,
                      std::string& out);
  // A field of kind `k`: as it is when empty, null or let pass by the settings,
  // else through the kind's transformer, whole or a repetition at a time. With
  // `counts`, its repetitions treated and changed are counted.
  void field(kind k, std::string_view f, std::string& out, fieldTally* counts = nullptr);
  // One non-empty, non-null repetition of a field of kind `k`, through the memo.
  void one(kind k, std::string_view r, std::string& out);
  // Whether the run's settings let a field under option `o` pass unchanged.
  bool passes(kindOption o) const;

  // Identifiers and codes: `value` scrambled under `tag`, or permuted where the
  // rules permute identifiers and `tag` names one of a patient's (permutes).
  void scramble(std::string_view tag, std::string_view value, std::string& out) const;
  // Whether these rules permute the values that `scramble` gets under `tag`.
  bool permutes(std::string_view tag) const;
  void id(std::string_view tag, std::string_view r, std::string& out);
  void identifier(std::string_view r, std::string& out) { id("id", r, out); }
  void orderNumber(std::string_view r, std::string& out) { id("acc", r, out); }
  void otherId(std::string_view r, std::string& out) { scramble("misc", r, out); }
  // A dropped field: nothing.
  void drop(std::string_view, std::string&) {}
  // A field kept as it is, whole-date components included.
  void verbatim(std::string_view f, std::string& out) { out.append(f); }
  // An attachment (ED, RP): its data or its pointer emptied.
  void attachment(std::string_view r, std::string& out);
  // An organisation (XON): a fake name, its identifiers scrambled.
  void xon(std::string_view r, std::string& out);
  // An age in years: 90 or more becomes 90.
  void age(std::string_view r, std::string& out);

  // Names.
  void pick(const std::vector<std::string>& list, std::string_view tag, std::string_view v, std::string& out);
  void xpn(std::string_view r, std::string& out);
  void xcn(std::string_view r, std::string& out);
  void ndl(std::string_view r, std::string& out);
  // Records each half of a double-barrelled `name` ("Garcia-Lopez", "De la Cruz":
  // parts of three bytes or more) with the fake that `pick` draws for it alone.
  void noteHalves(const std::vector<std::string>& list, std::string_view tag, std::string_view name);

  // Addresses, telecom numbers, social security numbers, dates: a file each.
  void addr(std::string_view r, std::string& out);
  void phone(std::string_view r, std::string& out);
  void ssn(std::string_view r, std::string& out);
  void date(std::string_view r, std::string& out);
  // A date, and under the year mode the age limit (see rules: kind::birthDate).
  void birthDate(std::string_view r, std::string& out);
  // Every piece between the message's separators whose whole text is an HL7
  // date or date-time changed as dates are; the rest copied. `laterOnly`: not
  // in the first component of a repetition.
  void dateParts(std::string_view f, std::string& out, bool laterOnly = false);
  // Whether dateParts would change a piece of `f`.
  bool holdsDatePart(std::string_view f, bool laterOnly = false) const;
  // dateParts where holdsDatePart is known to be true.
  void rewriteDateParts(std::string_view f, std::string& out, bool laterOnly = false);
  // The fake that `ssn` and free text give a social security number.
  void fakeSsn(std::string_view r, std::string& out) const;
  // The fake e-mail address of `address`, escaped for this message.
  void fakeEmail(std::string_view address, std::string& out) const;

  // Free text, second pass only: the transformer of kind::freeText, counting
  // nothing (the segment walk counts through the calls below).
  void text(std::string_view t, std::string& out);
  // The names found in `t` and the recorded values in it replaced, where `from`,
  // firstPossibleKey(t), is known and not npos (and was asked of this `t` last):
  // each recorded value replaced adds 1 to `*counts.values`, each name found 1 to
  // its category in `counts.patterns` (unless null).
  void recordedValues(std::string_view t, std::size_t from, std::string& out, const textCounts& counts);
  // A place in `t` before which `text` changes nothing, or npos when it would
  // copy `t` as it is. Builds the matcher's index of keys on a message's first
  // call; under rules that find names, finds those of `t` (for recordedValues).
  std::size_t firstPossibleKey(std::string_view t);
  // Appends the replacement of a name found in free text: what the memory
  // recorded for it, else a fake drawn for it as `pick` draws one under `tag`
  // ("first" or "last"), in its letter case.
  void fakeName(std::string_view tag, std::string_view name, std::string& out);
  // `freeText` for a `t` that may hold patterns (mayHoldPattern) under rules
  // that look for them: the patterns replaced first, then the recorded values.
  void textWithPatterns(std::string_view t, std::string& out, const textCounts& counts);
  // Under rules that read unknown segments as free text: `t`, a run of fields of
  // such a segment, into `out` with each piece between separators that has an
  // identifier's shape (bareIdentifier) scrambled as an other ID; each adds 1 to
  // the other-ID count of `hits` (unless null), but for those recorded, which the
  // recorded values replace with their own fakes. False, and `out` as it was,
  // when no piece has that shape.
  bool replaceBareIdentifiers(std::string_view t, std::string& out, std::uint64_t* hits) const;
  // Appends `t` with the free-text patterns replaced; each one adds 1 to its
  // category's count in `hits` (unless null).
  void replacePatterns(std::string_view t, std::string& out, std::uint64_t* hits);

 private:
  friend class segmentWalk;  // walk/segment.cpp: rewrites a composite into parts_

  std::vector<textMatcher::entry> matcherKeys_;  // the memory's entries, as the matcher takes them
  std::string withPatterns_;  // a free text with its patterns replaced
  std::string scanView_;  // a free text as the pattern scan reads it (scanView)
  std::string bare_;  // a free text of an unknown segment with its bare identifiers scrambled
  // Whether the memory holds `piece`, a bare identifier, in any letter case.
  bool recorded(std::string_view piece) const;
  // Replaces the found names of nameText_ (nameHits_, as firstPossibleKey found
  // them) into named_; false when there are none.
  bool replaceNames(const textCounts& counts);
  nameFinder names_;
  std::vector<nameHit> nameHits_;  // the names found in nameText_
  std::string_view nameText_;
  std::string named_;  // a free text with its names replaced
  // Where `word` is recorded, for the name finder; `context` is the msg.
  static nameFinder::recordedIn recordedWord(const void* context, std::string_view word);
  // The memory's key of `word` (upper-cased, into `buf` when ASCII and short
  // enough, else into wordKey_).
  std::string_view wordKey(std::string_view word, std::array<char, 64>& buf) const;
  std::string nameKey_;  // the key of a found name, call after call
  mutable std::string wordKey_;  // the key of a word beyond ASCII that the finder asks about
  std::string halves_;   // the fake of one half of a name
  std::string parts_;   // a composite field before its later dates are changed
};

// What rewrites one non-empty, non-null value (a field, or one repetition) of a
// kind, appending its new text.
using transformer = void (msg::*)(std::string_view value, std::string& out);

// The transformer of `k`.
transformer transformerOf(kind k);

}  // namespace nimbrel
