// The kinds of field the rules name, one row each: what a rules file calls it,
// how the field table describes it, which option lets it pass and how its
// values are cut. Adding a kind is an enumerator, a row in kinds.cpp, its
// transformer and that transformer's row in walk/message.cpp (see HACKING.md).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// The kinds, named as rules files name them; each is the row index of its
// entry in `kindTable`.
enum class kind : std::uint8_t {
  name,         // "name"
  id,           // "id"
  order,        // "order"
  address,      // "address"
  telecom,      // "telecom"
  ssn,          // "ssn"
  date,         // "date"
  provider,     // "provider"
  providerNdl,  // "provider-ndl"
  freeText,     // "free-text"
  otherId,      // "other-id"
  drop,         // "drop"
  birthDate,    // "birth-date": a date, and under the year mode the age limit
  attachment,   // "attachment": an ED value's data or an RP value's pointer emptied
  organisation, // "organisation": an XON of a person linked to the patient (an employer)
  age,          // "age": a number of years, 90 or more grouped as 90
  verbatim,     // "verbatim": passes as it is, whole-date components included
};
inline constexpr std::size_t kindCount = 17;

// The row of `k` in tables indexed by kind.
constexpr std::size_t indexOf(kind k) { return static_cast<std::size_t>(k); }

// The option under which a field of a kind passes through unchanged.
enum class kindOption : std::uint8_t {
  none,
  keepAcc,      // passes with keepAcc
  noProviders,  // passes unless providers
  keepAttachments,  // passes under [attachments] mode = "keep"
};

struct kindInfo {
  kind k;
  std::string_view name;       // as rules name it: "name", "id", "free-text", ...
  std::string_view label;      // the field table's Kind column
  std::string_view treatment;  // the field table's Treatment column
  kindOption option;
  // Whether the transformer takes the whole field rather than one repetition at
  // a time (each repetition's rewrite is then memoised within the message).
  bool wholeField;
  // Whether its values are composites whose later components may hold dates
  // (the validity range of a name, the effective dates of an identifier or address).
  bool composite;
};

extern const std::array<kindInfo, kindCount> kindTable;

inline const kindInfo& infoOf(kind k) { return kindTable[indexOf(k)]; }

// The kind's name as rules name it; "?" for a value that is no kind.
std::string_view kindName(kind k);
// The kind a rules name stands for, or nothing.
std::optional<kind> kindNamed(std::string_view name);
// The field table's Option column for `o`: empty for none.
std::string_view optionText(kindOption o);

}  // namespace nimbrel
