// nimbrel: de-identification of HL7 version 2 messages, for programs that embed it.
//
// An interface engine builds one `deidentifier` at start-up and calls `process`
// for every message (or batch of messages) that passes through:
//
//   nimbrel::deidentifier d({.salt = secretFromConfig});
//   nimbrel::output out = d.process(message);
//   if (out.ok()) forward(out.bytes); else reject(out.text);
//
// Input too large to hold, or arriving in pieces (a pipe, a socket), goes through
// a `stream`, which hands out each message as soon as it is complete:
//
//   nimbrel::stream s(d);
//   nimbrel::status st;
//   while (st.ok() && read(chunk)) st = s.feed(chunk, out);   // `out`: any nimbrel::sink
//   st = s.finish(out);
//
// `process`, `feed` and `finish` throw nothing: each returns a `status` (a
// kind and a text; an `output` is one, with the bytes), `[[nodiscard]]` so that
// no failure goes unseen. The library does no I/O and starts no threads.
// Nothing carries over between calls except what a calling thread keeps for
// speed, which never changes a result: a cache of derived seeds
// of about 1 MB (shared out from 16 MB for all threads together; threads beyond
// it go without) and the working storage of the largest message it has seen.
// It links against ICU (uc), OpenSSL (crypto), toml++ and RE2; with CMake,
// `find_package(nimbrel)` finds them too: link `nimbrel::nimbrel`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// The settings of a de-identifier; fixed once it is built.
struct settings {
  // Key material of every fake value. Under one salt the same input value always
  // yields the same fake value, in every message, process and restart, so records
  // stay linked; a different salt gives unrelated fakes. Treat it like a password:
  // whoever knows it can recompute the fakes of guessed values. An empty salt is
  // refused (see `deidentifier::check`), so a missing secret is never silently
  // replaced by a predictable one.
  std::string salt;
  // Also replace provider and staff names and IDs (the XCN and NDL fields of PD1,
  // PV1, ORC, OBR and TXA). Off: they pass through unchanged.
  bool providers = false;
  // Keep order, accession and document numbers (ORC, OBR, TXA) as they are.
  // Off: they are scrambled like identifiers.
  bool keepAcc = false;
  // Also replace recorded names, identifiers and social security numbers wherever
  // they recur as whole words in fields that no rule lists (unlisted fields of
  // listed segments, every field of other segments, Z segments included), with the
  // free-text rules; MSH is never touched. Closes leaks such as a parent order
  // number beside its scrambled copy, at the price of replacing a recorded value
  // also where it happens to stand for something else. Off: those fields pass through.
  bool allFields = false;
  // A built-in profile applied to the rule table: "safe-harbor" (dates reduced
  // to their year, ages over 89 grouped, postal codes cut to three digits, city
  // and county emptied, dates, telephone numbers and e-mail addresses found in
  // free text by their shape), or empty for none.
  std::string profile{};
  // The text of a site rules file (TOML: [fields], [options], [dates], ...; see
  // the README's "Profiles and site rules"), applied after `profile`. Its
  // [options] turn on what they name, like the flags above. Empty: none.
  std::string rules{};
  // The name that errors in `rules` give it, such as its path.
  std::string rulesName = "rules";
};

// What kind of failure a status reports, for a caller that must decide whether
// to try again: `outOfMemory` and `internal` may pass on a later try with the same
// input; `noMessage` is a fault of the input itself, `noSalt` and `badRules` of
// the settings (`deidentifier::check` tells them before any input).
enum class errorKind : unsigned char {
  none,         // success
  noSalt,       // settings.salt is empty: "no salt: settings.salt is empty"
  badRules,     // an unknown settings.profile, or a fault in settings.rules: "name:line: what is wrong"
  noMessage,    // the input holds no HL7 message: "no HL7 message found, nothing written"
  outOfMemory,  // memory ran out midway: "out of memory"
  internal,     // any other failure inside the library; the text says which
};

// How a call ended: ok, or the kind of failure and a text for a log. A value,
// copied like a string; the kind is for deciding, the text for people.
struct [[nodiscard]] status {
  errorKind kind = errorKind::none;
  std::string text;  // "" exactly when `kind` is none, else one line saying what went wrong
  bool ok() const noexcept { return kind == errorKind::none; }
};

// The result of `process` into a string: its status, and the de-identified
// bytes when it is ok.
struct output : status {
  std::string bytes;  // the de-identified input; empty unless ok()
};

// Receives de-identified bytes, in order. Each call hands over part of the
// output; a message's bytes are all handed over before the call of `process`,
// `feed` or `finish` that closed it returns. Must not throw.
class sink {
 public:
  virtual void write(std::string_view bytes) = 0;

 protected:
  ~sink() = default;
};

class report;

// De-identifies HL7 v2 text (pipe-delimited, segments separated by CR, LF or
// CR LF). Cheap to copy: copies share the same immutable settings.
class deidentifier {
 public:
  explicit deidentifier(settings s);

  // Whether the settings can be used, found when the object is built: ok, or
  // `badRules` (an unknown profile or a fault in `rules`, one line "name:line:
  // what is wrong"; reported before an empty salt), or `noSalt` (the text
  // above). Every `process` and stream of a refused object returns this same
  // status and writes nothing. Out of memory while building gives that kind.
  [[nodiscard]] const status& check() const noexcept;

  // The rule table in effect (the built-in rules with the profile's and the rules
  // text's changes), in the format of the README's field table.
  std::string ruleTable() const;

  // How many identifiers with a shape of fewer than a million values (four
  // digits, two letters and a digit) the calls on this object and its copies
  // have permuted under `[identifiers] mode = "permute"`, each occurrence
  // counted. Distinct ones still get distinct fakes, but among so few values a
  // fake is easily traced back. Safe to call while calls run.
  std::uint64_t smallShapeIdentifiers() const noexcept;

  // Copies only; a moved-from object would have no settings to work with.
  deidentifier(const deidentifier&) noexcept = default;
  deidentifier& operator=(const deidentifier&) noexcept = default;
  ~deidentifier() = default;

  // `input` may hold one message or many; each message (from its MSH segment to
  // the next) is de-identified on its own, and its free text is searched for the
  // names and identifiers that its own fields carry, so nothing carries over from
  // one call or message to the next. Everything no rule touches (MSH, unlisted
  // segments and fields, separators, line ends) comes back byte for byte. The
  // bytes are those that `nimbrel -salt <salt> -` writes for the same input and
  // options. Returns them in an ok output, or a failed one with no bytes: the
  // status of `check` when the settings are refused (`noSalt`, `badRules`),
  // `noMessage` for input holding no HL7 message, `outOfMemory` when memory
  // runs out, `internal` for anything else.
  //
  // Safe to call from any number of threads at once on one object: it reads the
  // settings only and keeps all its state on the call.
  [[nodiscard]] output process(std::string_view input) const noexcept;

  // The same, with the output handed to `out` a message at a time as each one
  // closes, instead of collected. Returns the status of the call, with the kinds
  // and texts of the form above. Nothing at all is written unless `input` holds
  // a message, so a refused object or `noMessage` leaves `out` untouched;
  // `outOfMemory` midway stops after whole messages.
  [[nodiscard]] status process(std::string_view input, sink& out) const noexcept;

  // Both, also adding what the call did to `r` (see `report`) when it ends,
  // whether it succeeded or not; they return what the forms without `r` return.
  // Counting costs a few per cent; the calls without a report count nothing.
  [[nodiscard]] output process(std::string_view input, report& r) const noexcept;
  [[nodiscard]] status process(std::string_view input, sink& out, report& r) const noexcept;

 private:
  friend class report;
  friend struct reportAccess;
  friend class stream;
  struct state;
  static std::shared_ptr<const state> build(settings s);
  std::shared_ptr<const state> state_;
};

// One input that arrives in pieces of any size, de-identified as it comes: the
// bytes that `deidentifier::process` would give for the whole input, handed to
// the sink a message at a time. A message goes out once the next MSH segment has
// begun (or the input has ended), so the stream holds about one message and one
// piece. Output waits until the input has shown a message (an MSH segment, or a
// segment that the rules list); until then it is held back, so an input without
// any message writes nothing. Belongs to one thread at a time; reusable for
// input after input, keeping its storage.
class stream {
 public:
  explicit stream(const deidentifier& d);
  // The same, adding what it does to `r` (see `report`) as each input ends
  // (`finish`). `r` must outlive the stream.
  stream(const deidentifier& d, report& r);
  ~stream();
  stream(stream&&) noexcept;
  stream& operator=(stream&&) noexcept;

  // Takes the next piece of the input; whole messages go to `out`. Returns ok,
  // or the status of `check` for a refused deidentifier, or `outOfMemory` /
  // `internal`. After a failure the stream takes nothing more and returns that
  // same status until `finish`.
  [[nodiscard]] status feed(std::string_view bytes, sink& out) noexcept;

  // The input has ended: the rest goes to `out`. Returns ok, or `noMessage`
  // when the input held no message, or the failure of an earlier `feed` (so a
  // caller may look at `finish` alone), or `outOfMemory` / `internal`. The
  // stream is then ready for a new input.
  [[nodiscard]] status finish(sink& out) noexcept;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// What de-identification did, in counts: messages, segments, bytes, and per
// segment and field ("PID-5") how many repetitions its rule treated and changed,
// how often free text was searched and how many recorded values it held; and
// the segments and fields no rule lists, with how many recurrences `allFields`
// replaced in them. Never a value from a message, the salt or a digest of
// either; counts only, so a report stays small however much it has seen.
//
// Thread-safe: any number of threads may fill one report (`process`, `stream`),
// merge into it and read it at once. A call adds its counts whole, under the
// report's lock, when it ends; a thread that wants no lock at all per call
// fills a report of its own and merges it into a shared one at the end.
class report {
 public:
  // Empty; a copy holds the counts of `other` as they stand.
  report();
  ~report();
  report(const report& other);
  report& operator=(const report& other);

  // Adds every count of `other` to this report.
  void merge(const report& other);

  struct totals {
    std::uint64_t messages = 0;
    std::uint64_t segments = 0;
    std::uint64_t bytesIn = 0;   // given to `process` and `stream`
    std::uint64_t bytesOut = 0;  // handed out by them
    std::uint64_t textScanned = 0;        // free-text fields searched
    std::uint64_t textReplaced = 0;       // recorded values replaced in them
    std::uint64_t allFieldsReplaced = 0;  // ... and in fields no rule lists
  };
  // Every count so far, added up.
  totals sum() const;

  // One segment-field that was seen: listed ones with their rule's kind, the
  // others with an empty `kind`.
  struct field {
    std::string name;  // "PID-5"
    std::string kind;  // "xpn", "id", ..., "text"; "" when no rule lists it
    bool kept = false;  // the kind is off under the settings (keepAcc, providers)
    std::uint64_t seen = 0;         // segments in which it was not empty
    std::uint64_t repetitions = 0;  // repetitions its rule treated
    std::uint64_t changed = 0;      // ... that came out different
    std::uint64_t scanned = 0;      // free text: searches for recorded values
    std::uint64_t replaced = 0;     // free text: recorded values replaced
  };
  // In order of segment id, then field number.
  std::vector<field> fields() const;

  struct segment {
    std::string id;  // "PID", "ZPI"; "" for segments whose id has no HL7 form
    bool listed = false;
    std::uint64_t count = 0;
    std::uint64_t allFieldsReplaced = 0;
  };
  // Every segment seen, in order of its id, those without one last.
  std::vector<segment> segments() const;

  // The counts as one JSON object (UTF-8, indented, ending in a line feed), with
  // the effective rules of `d` first: "rules", "messages", "segments", "bytes",
  // "segment_counts", "fields", "free_text" and "unlisted", each as in
  // doc/report.schema.json. A program puts them into a document of its own, as
  // `nimbrel -report` does with its run, options and files.
  std::string json(const deidentifier& d) const;

 private:
  friend struct reportAccess;
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace nimbrel
