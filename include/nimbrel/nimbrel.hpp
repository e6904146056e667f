// nimbrel: de-identification of HL7 version 2 messages, for programs that embed it.
//
// An interface engine builds one `deidentifier` at start-up and calls `process`
// for every message (or batch of messages) that passes through:
//
//   nimbrel::deidentifier d({.salt = secretFromConfig});
//   nimbrel::output out = d.process(message);
//   if (out.ok()) forward(out.bytes); else reject(out.error);
//
// Input too large to hold, or arriving in pieces (a pipe, a socket), goes through
// a `stream`, which hands out each message as soon as it is complete:
//
//   nimbrel::stream s(d);
//   while (read(chunk)) s.feed(chunk, out);   // `out`: any nimbrel::sink
//   std::string err = s.finish(out);
//
// The library does no I/O, starts no threads and throws nothing out of `process`,
// `feed` or `finish`. Nothing carries over between calls except what a calling
// thread keeps for speed, which never changes a result: a cache of derived seeds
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
  // refused (see `deidentifier::process`), so a missing secret is never silently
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

// What kind of failure a result reports, for a caller that must decide whether
// to try again: `outOfMemory` and `internal` may pass on a later try with the same
// input; `noMessage` is a fault of the input itself, `noSalt` of the settings.
enum class errorKind : unsigned char {
  none,         // success
  noSalt,       // settings.salt is empty: "no salt: settings.salt is empty"
  badRules,     // settings.profile or settings.rules is refused: deidentifier::error()
  noMessage,    // the input holds no HL7 message: "no HL7 message found, nothing written"
  outOfMemory,  // memory ran out midway: "out of memory"
  internal,     // any other failure inside the library; the text says which
};

// The result of one call: the de-identified bytes, or why there are none.
struct output {
  std::string bytes;  // the de-identified input; empty when `error` is set
  std::string error;  // empty on success, else a one-line text for a log
  errorKind kind = errorKind::none;  // none exactly when `error` is empty
  bool ok() const noexcept { return kind == errorKind::none; }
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

  // Why the settings cannot be used, or "" when they can: an unknown profile,
  // or a fault in `rules`, as one line "name:line: what is wrong". `process`
  // and every stream return the same error, and write nothing.
  const std::string& error() const noexcept;

  // The rule table in effect (the built-in rules with the profile's and the rules
  // text's changes), in the format of the README's field table.
  std::string ruleTable() const;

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
  // options. Errors (see `errorKind`): an empty salt, a fault in the rules (see
  // `error`), input holding no HL7 message, and memory running out.
  //
  // Safe to call from any number of threads at once on one object: it reads the
  // settings only and keeps all its state on the call.
  output process(std::string_view input) const noexcept;

  // The same, with the output handed to `out` a message at a time as each one
  // closes, instead of collected. Nothing at all is written unless `input` holds
  // a message, so an error leaves `out` untouched. Returns the error text, or ""
  // on success. Out of memory midway stops with that error after whole messages.
  std::string process(std::string_view input, sink& out) const noexcept;

  // Both, also adding what the call did to `r` (see `report`) when it ends,
  // whether it succeeded or not. Counting costs a few per cent; the calls
  // without a report count nothing.
  output process(std::string_view input, report& r) const noexcept;
  std::string process(std::string_view input, sink& out, report& r) const noexcept;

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

  // Takes the next piece of the input; whole messages go to `out`. Returns the
  // error text, or "" (an empty salt; out of memory). After an error the stream
  // takes nothing more until `finish`.
  std::string feed(std::string_view bytes, sink& out) noexcept;

  // The input has ended: the rest goes to `out`. Returns the error text, or "":
  // "no HL7 message found, nothing written" when the input held no message, or
  // the error of an earlier `feed`. The stream is then ready for a new input.
  std::string finish(sink& out) noexcept;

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
