// The kinds that rules derive from the HL7 data types (`[fields] types =
// "standard"`): a row per data type, a short named list of fields whose type
// says too little (identifiers typed ST or IS, employers typed XON, dates that
// are not the patient's), and the fields whose type another field names (OBX-5
// by OBX-2). The tables are in typekinds.cpp; the rule table built from them is
// made once per rule set, never per segment.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scrub/rules/kinds.h"

namespace nimbrel {

// A data type and the kind its fields take.
struct typeKind {
  std::string_view type;  // "XPN", "TS", ...
  kind k;
};

// A field whose kind does not follow from its type, and why.
struct namedField {
  std::string_view seg;
  int field;
  kind k;
  std::string_view why;  // the README's reason: "Medicaid case number", ...
};

// A field of type VARIES whose value's type is the code in another field of
// the same segment; `code` and `units` (0: none) name the observation and its
// units, for the values read by what they measure (ages, birth dates).
struct typedValue {
  std::string_view seg;
  int field;
  int typeField;
  int code;
  int units;
};

// Every data type that gives its fields a kind, in the README's order.
std::span<const typeKind> typeKinds();
// Every field named for its kind.
std::span<const namedField> namedFields();
// Every field typed by another.
std::span<const typedValue> typedValues();

// The kind that field `field` of segment `seg`, of data type `type`, takes from
// the tables: its named row, else its type's row; nothing for a type without one.
std::optional<kind> derivedKind(std::string_view seg, int field, std::string_view type);

// The row of typedValues() for segment `seg`, or null.
const typedValue* typedValueOf(std::string_view seg);

// The kind of a typed value whose type field holds `type`, whose observation is
// coded `code` (the first component) with units `units` (the first component):
// the kind of its data type, with ages, birth dates and the dates of vaccine
// information statements known by their code; a number that is no age in years
// passes as it is; free text for a type that gives no kind (ST, TX, CE, ...).
kind kindOfTypedValue(std::string_view type, std::string_view code, std::string_view units);
// Whether the kind of a value of type `type` depends on its code (a number, a
// date), and that of a value coded `code` on its units (an age): the walk reads
// no more of a segment than the kind needs.
bool typeReadsCode(std::string_view type);
bool codeReadsUnits(std::string_view code);

// The README's tables of the derivation: the data types by kind ("| XPN, PN |
// person name |"), and the named fields with their kinds and what they hold.
std::string typeKindTable();
std::string namedFieldTable();

}  // namespace nimbrel
