// The HL7 data type of every field of every segment, as the standard defines
// them (v2.5.1, and what v2.6 to v2.7.1 add): the table that rules can be derived
// from instead of a hand list. Generated from a published dictionary by
// scripts/gen_field_types.sh into fieldtypes.cpp; the lookup is here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace nimbrel {

// The first version of the standard that defines a field, among those the
// table takes.
enum class hl7Version : std::uint8_t { v251, v26, v27, v271 };

struct fieldType {
  std::string_view segment;  // "PID"
  std::uint16_t field;       // numbered from 1, as HL7 numbers fields (MSH-1 is the separator)
  std::string_view type;     // the data type's code: "XPN", "CX", "TS", "VARIES", ...
  hl7Version since;
};

// Every field, in order of segment id and then field number; no field twice.
std::span<const fieldType> fieldTypes();

// The data type of field `field` of segment `segment`, or nothing when the
// standard defines no such field.
std::optional<fieldType> fieldTypeOf(std::string_view segment, int field);

// Whether some version of the standard the table takes defines segment `id`.
inline bool standardSegment(std::string_view id) { return fieldTypeOf(id, 1).has_value(); }

}  // namespace nimbrel
