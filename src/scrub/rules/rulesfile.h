// Site rules files: a TOML text that changes the rule table and the treatments
// for one run. This layer only reads and checks the text; the engine turns the
// result into its run-time rule table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// How dates are changed: each date shifted on its own (the default), reduced to
// its year, or every date of a message moved by one offset per patient.
enum class dateMode : std::uint8_t { shift, year, patientShift };

// How the components of an address are treated: a fake street line and a
// scrambled postal code (the default), or Safe Harbor's generalisation.
enum class addressMode : std::uint8_t { fake, safeHarbor };

// One line of [fields]: `segment`-`field` gets the kind named `kind` ("keep":
// no rule at all).
struct fieldChange {
  std::string segment;  // three letters or digits
  int field = 0;        // from 1
  std::string kind;
  int line = 0;
};

// What a rules file says; an option the file leaves out stays unset.
struct siteRules {
  std::vector<fieldChange> fields;  // in the order of the file
  std::optional<bool> providers;
  std::optional<bool> keepAcc;
  std::optional<bool> allFields;
  std::optional<dateMode> dates;
  // Components of fields that no rule claims whose whole text is a date.
  std::optional<bool> dateComponents;
  std::optional<addressMode> addresses;
  // Free text: dates, telephone numbers, e-mail addresses and the like found by shape.
  std::optional<bool> textPatterns;
  // Record telephone numbers, street lines, postal codes, birth dates and e-mail
  // addresses for free text as well, besides names and identifiers.
  std::optional<bool> recordAll;
  // Every field of a segment that no version of the standard defines (Z
  // segments above all) and no rule lists read as free text.
  std::optional<bool> unknownSegments;
  // `[fields] types = "standard"`: every field of a standard segment that no
  // line lists takes the kind of its HL7 data type (typekinds.h).
  std::optional<bool> standardTypes;
  // `[attachments] mode = "keep"`: fields of kind `attachment` pass unchanged.
  std::optional<bool> keepAttachments;
  // `[identifiers] mode = "permute"`: a patient's identifiers permuted within
  // their shape, so that no two share a fake, rather than scrambled.
  std::optional<bool> permuteIds;
  // Names in free text that no field recorded (after a title or a relation word,
  // a listed given name beside a family name), recorded values in other shapes,
  // and the memory of earlier messages of the same input.
  std::optional<bool> names;

  // `later` applied on top of this: its fields after ours, its options where set.
  void apply(const siteRules& later);
};

// Why a rules text was refused: the file, the line (0: the file as a whole) and
// what is wrong.
struct rulesError {
  std::string file;
  int line = 0;
  std::string what;

  // "file:line: what", or "file: what" without a line.
  std::string text() const;
};

struct rulesRead {
  siteRules rules;
  rulesError error;  // `what` empty on success
  bool ok() const { return error.what.empty(); }
};

// Reads the rules text `text` of the file named `file` (used in errors only).
// `kinds` are the kind names a field may be given besides "keep". MSH-7 is the
// one MSH field a file may name, with "date" or "keep". Never throws.
rulesRead readRules(std::string_view text, std::string_view file, std::span<const std::string_view> kinds);

std::string_view dateModeName(dateMode m);

}  // namespace nimbrel
