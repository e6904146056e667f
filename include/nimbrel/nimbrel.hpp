// nimbrel: de-identification of HL7 version 2 messages, for programs that embed it.
//
// An interface engine builds one `deidentifier` at start-up and calls `process`
// for every message (or batch of messages) that passes through:
//
//   nimbrel::deidentifier d({.salt = secretFromConfig});
//   nimbrel::output out = d.process(message);
//   if (out.ok()) forward(out.bytes); else reject(out.error);
//
// The library does no I/O, starts no threads and throws nothing out of `process`.
// Nothing carries over between calls except a cache of derived seeds, about 1 MB
// per calling thread, which never changes a result. It links against ICU (uc) and OpenSSL (crypto);
// with CMake, `find_package(nimbrel)` and link `nimbrel::nimbrel`.
#pragma once

#include <memory>
#include <string>
#include <string_view>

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
};

// The result of one call: the de-identified bytes, or why there are none.
struct output {
  std::string bytes;  // the de-identified input; empty when `error` is set
  std::string error;  // empty on success, else a one-line text for a log
  bool ok() const noexcept { return error.empty(); }
};

// De-identifies HL7 v2 text (pipe-delimited, segments separated by CR, LF or
// CR LF). Cheap to copy: copies share the same immutable settings.
class deidentifier {
 public:
  explicit deidentifier(settings s);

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
  // options. Errors: an empty salt, and input holding no HL7 message ("no HL7
  // message found, nothing written").
  //
  // Safe to call from any number of threads at once on one object: it reads the
  // settings only and keeps all its state on the call.
  output process(std::string_view input) const noexcept;

 private:
  struct state;
  std::shared_ptr<const state> state_;
};

}  // namespace nimbrel
