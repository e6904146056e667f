// The kinds of field the rules name, one row each: what a rules file calls it,
// how the field table describes it, which option lets it pass, and the
// transformer that rewrites it. Adding a kind is an enumerator, a row in
// kinds.cpp and its transformer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// The row index of each kind in `kindTable`.
enum kind : std::uint8_t {
  kindXPN = 0,
  kindID = 1,
  kindAcc = 2,
  kindAddr = 3,
  kindPhone = 4,
  kindSSN = 5,
  kindDate = 6,
  kindXCN = 7,
  kindNDL = 8,
  kindText = 9,
  kindMisc = 10,
  kindDrop = 11,
  kindBirthDate = 12,  // a date, and under the year mode the age limit
};
inline constexpr std::size_t kindCount = 13;

struct msg;

// The option under which a field of a kind passes through unchanged.
enum class kindOption : std::uint8_t {
  none,
  keepAcc,      // passes with keepAcc
  noProviders,  // passes unless providers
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
  // Appends the new text of a non-empty, non-null field or repetition.
  void (msg::*rewrite)(std::string_view value, std::string& out);
};

extern const std::array<kindInfo, kindCount> kindTable;

inline const kindInfo& infoOf(kind k) { return kindTable[k]; }

// The kind's name as rules name it; "?" for a value that is no kind.
std::string_view kindName(kind k);
// The kind a rules name stands for, or nothing.
std::optional<kind> kindNamed(std::string_view name);
// The field table's Option column for `o`: empty for none.
std::string_view optionText(kindOption o);

}  // namespace nimbrel
