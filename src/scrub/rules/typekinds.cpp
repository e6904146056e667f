// The tables behind rules derived from the HL7 data types: a row per data type,
// the fields named for their kind, the fields typed by another, and the codes
// that single out ages, birth dates and dates that are not the patient's.
#include "scrub/rules/typekinds.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace nimbrel {
namespace {

constexpr std::array<typeKind, 18> kTypeKinds{{
    {"XPN", kind::name},      {"PN", kind::name},
    {"XAD", kind::address},   {"AD", kind::address},
    {"XTN", kind::telecom},   {"TN", kind::telecom},
    {"CX", kind::id},         {"CK", kind::id},
    // PPN is laid out as XCN (an ID, then the name, then a time stamp): a staff member.
    {"XCN", kind::provider},  {"PPN", kind::provider},
    {"DT", kind::date},       {"DTM", kind::date},     {"TS", kind::date},  {"DR", kind::date},
    {"ED", kind::attachment}, {"RP", kind::attachment},
    {"TX", kind::freeText},   {"FT", kind::freeText},
}};

// Sorted by segment, then field (a compile-time check holds them so).
constexpr namedField kNamed[] = {
    {"ACC", 3, kind::drop, "accident location"},
    {"ACC", 8, kind::freeText, "accident description"},
    {"ARQ", 1, kind::id, "appointment number"},
    {"ARQ", 2, kind::id, "appointment number"},
    {"ARQ", 4, kind::id, "appointment group number"},
    {"ARQ", 7, kind::freeText, "appointment reason"},
    {"ARQ", 22, kind::id, "appointment number"},
    {"ARQ", 23, kind::id, "appointment number"},
    {"ARQ", 24, kind::order, "order number"},
    {"ARQ", 25, kind::order, "order number"},
    {"AUT", 6, kind::id, "authorisation number"},
    {"BPX", 13, kind::verbatim, "a blood product's expiration date"},
    {"CON", 4, kind::id, "consent form number"},
    {"DG1", 4, kind::freeText, "diagnosis description"},
    {"FT1", 2, kind::otherId, "transaction number"},
    {"FT1", 23, kind::order, "order number"},
    {"FT1", 42, kind::otherId, "prescription number"},
    {"GOL", 5, kind::id, "episode of care number"},
    {"GOL", 17, kind::freeText, "goal evaluation comment"},
    {"GT1", 21, kind::organisation, "guarantor's organisation"},
    {"GT1", 51, kind::organisation, "guarantor's employer"},
    {"GT1", 56, kind::drop, "birth place"},
    {"IAM", 8, kind::freeText, "allergy action reason"},
    {"IAM", 12, kind::freeText, "allergy onset text"},
    {"IIM", 4, kind::verbatim, "an inventory item's expiration date"},
    {"ILT", 3, kind::verbatim, "an inventory lot's expiration date"},
    {"IN1", 8, kind::otherId, "group number"},
    {"IN1", 9, kind::organisation, "insured's group (an employer's, as a rule)"},
    {"IN1", 11, kind::organisation, "insured's employer"},
    {"IN1", 14, kind::id, "authorisation number"},
    {"IN1", 28, kind::otherId, "pre-admission certification"},
    {"IN1", 52, kind::drop, "birth place"},
    {"IN2", 3, kind::drop, "insured's employer, laid out as a provider (XCN)"},
    {"IN2", 10, kind::otherId, "military ID number"},
    {"IN2", 12, kind::drop, "military organisation"},
    {"IN2", 13, kind::drop, "military station"},
    {"IN2", 69, kind::organisation, "insured's employer"},
    {"IN2", 70, kind::organisation, "insured's organisation"},
    {"INV", 12, kind::verbatim, "an inventory item's expiration date"},
    {"IPC", 1, kind::order, "accession number"},
    {"IPC", 2, kind::id, "requested procedure number"},
    {"IPC", 3, kind::id, "study instance UID"},
    {"IPC", 4, kind::id, "procedure step number"},
    {"IVC", 1, kind::otherId, "invoice number"},
    {"IVC", 2, kind::otherId, "invoice number"},
    {"NK1", 13, kind::organisation, "contact's organisation"},
    {"NK1", 38, kind::drop, "birth place"},
    {"OBR", 29, kind::order, "parent order number"},
    {"OBR", 31, kind::freeText, "reason for study"},
    {"OBR", 39, kind::freeText, "collector's comment"},
    {"OBR", 54, kind::order, "parent order number"},
    {"OBX", 18, kind::id, "equipment instance (a pump or monitor on the patient, or an analyser)"},
    {"ORC", 8, kind::order, "parent order number"},
    {"PCR", 5, kind::verbatim, "a product's manufacture date"},
    {"PCR", 6, kind::verbatim, "a product's expiration date"},
    {"PCR", 12, kind::otherId, "device serial or lot number"},
    {"PD1", 14, kind::organisation, "place of worship"},
    {"PR1", 4, kind::freeText, "procedure description"},
    {"PRB", 5, kind::id, "episode of care number"},
    {"PRB", 17, kind::freeText, "problem onset text"},
    {"PRT", 10, kind::id, "device identifier"},
    {"PSL", 4, kind::otherId, "claim tracking number"},
    {"PSL", 5, kind::otherId, "claim tracking number"},
    {"PSL", 19, kind::id, "document number"},
    {"PV1", 53, kind::freeText, "service episode description"},
    {"PV2", 3, kind::freeText, "admit reason"},
    {"PV2", 12, kind::freeText, "visit description"},
    {"RF1", 6, kind::id, "referral number"},
    {"RF1", 10, kind::freeText, "referral reason"},
    {"RF1", 11, kind::id, "referral number"},
    {"RXA", 9, kind::freeText, "administration notes"},
    {"RXA", 16, kind::verbatim, "a substance's expiration date"},
    {"RXD", 7, kind::otherId, "prescription number"},
    {"RXD", 9, kind::freeText, "dispense notes"},
    {"RXD", 19, kind::verbatim, "a substance's expiration date"},
    {"RXE", 15, kind::otherId, "prescription number"},
    {"RXG", 20, kind::verbatim, "a substance's expiration date"},
    {"SAC", 1, kind::order, "accession number"},
    {"SAC", 2, kind::order, "accession number"},
    {"SAC", 3, kind::id, "specimen container number"},
    {"SCH", 1, kind::id, "appointment number"},
    {"SCH", 2, kind::id, "appointment number"},
    {"SCH", 4, kind::id, "appointment group number"},
    {"SCH", 7, kind::freeText, "appointment reason"},
    {"SCH", 23, kind::id, "appointment number"},
    {"SCH", 24, kind::id, "appointment number"},
    {"SCH", 26, kind::order, "order number"},
    {"SCH", 27, kind::order, "order number"},
    {"SFT", 2, kind::verbatim, "a software's version (no dotted date or address)"},
    {"SFT", 4, kind::verbatim, "a software's binary ID"},
    {"SFT", 5, kind::verbatim, "a software's product name (TX)"},
    {"SFT", 6, kind::verbatim, "a software's install date"},
    {"SPM", 2, kind::id, "specimen number"},
    {"SPM", 3, kind::id, "specimen number"},
    {"SPM", 14, kind::freeText, "specimen description"},
    {"TQ2", 3, kind::order, "order number"},
    {"TQ2", 4, kind::order, "order number"},
    {"TQ2", 5, kind::order, "order group number"},
    {"TXA", 14, kind::order, "order number"},
    {"TXA", 15, kind::order, "order number"},
    {"TXA", 16, kind::otherId, "document file name"},
    {"TXA", 21, kind::freeText, "document change reason"},
    {"UB2", 12, kind::otherId, "document control number"},
    {"VAR", 6, kind::freeText, "variance description"},
};

constexpr bool before(const namedField& a, std::string_view seg, int field) {
  return a.seg != seg ? a.seg < seg : a.field < field;
}

static_assert([] {
  for (std::size_t i = 1; i < std::size(kNamed); ++i)
    if (!before(kNamed[i - 1], kNamed[i].seg, kNamed[i].field)) return false;
  return true;
}(), "kNamed sorted by segment and field, no field twice");

constexpr std::array<typedValue, 3> kTyped{{
    {"MFA", 5, 6, 0, 0},
    {"MFE", 4, 5, 0, 0},
    {"OBX", 5, 2, 3, 6},
}};

// Observations whose value is the patient's age (LOINC): Age, Age Time Patient
// Reported, Age calculated.
constexpr std::array<std::string_view, 3> kAgeCodes{"30525-0", "21612-7", "29553-5"};
// Units of an age in years (UCUM "a", and the usual spellings, in any letter
// case); empty: years.
constexpr std::array<std::string_view, 7> kYearUnits{"", "a", "y", "yr", "yrs", "year", "years"};
// The patient's birth date (LOINC Birth date).
constexpr std::array<std::string_view, 1> kBirthCodes{"21112-8"};
// Dates of a vaccine information statement, not the patient's: its publication,
// and when it was presented (LOINC VIS publication date, VIS presented date).
constexpr std::array<std::string_view, 2> kVisDateCodes{"29768-9", "29769-7"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool yearUnits(std::string_view units) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::any_of(kYearUnits.begin(), kYearUnits.end(), [&](std::string_view y) {
    return y.size() == units.size() && std::equal(y.begin(), y.end(), units.begin(), [&](char a, char b) { return a == lower(b); });
  });
}

// A type code of one to three bytes as an integer (0 for any other), so that
// the walk's look-up of OBX-2 compares integers.
constexpr std::uint32_t packType(std::string_view type) {
  if (type.empty() || type.size() > 3) return 0;
  std::uint32_t p = 0;
  for (const char c : type) p = p << 8 | static_cast<unsigned char>(c);
  return p;
}

constexpr std::array<std::uint32_t, kTypeKinds.size()> kPackedTypes = [] {
  std::array<std::uint32_t, kTypeKinds.size()> p{};
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = packType(kTypeKinds[i].type);
  return p;
}();

static_assert(std::find(kPackedTypes.begin(), kPackedTypes.end(), 0U) == kPackedTypes.end(),
              "every type code of kTypeKinds is one to three bytes long");

std::optional<kind> kindOfType(std::string_view type) {
  const std::uint32_t p = packType(type);
  if (p == 0) return std::nullopt;
  for (std::size_t i = 0; i < kPackedTypes.size(); ++i)
    if (kPackedTypes[i] == p) return kTypeKinds[i].k;
  return std::nullopt;
}

}  // namespace

std::span<const typeKind> typeKinds() { return kTypeKinds; }
std::span<const namedField> namedFields() { return kNamed; }
std::span<const typedValue> typedValues() { return kTyped; }

std::optional<kind> derivedKind(std::string_view seg, int field, std::string_view type) {
  const auto* named = std::lower_bound(std::begin(kNamed), std::end(kNamed), std::pair{seg, field},
                                       [](const namedField& n, std::pair<std::string_view, int> key) {
                                         return before(n, key.first, key.second);
                                       });
  if (named != std::end(kNamed) && named->seg == seg && named->field == field) return named->k;
  return kindOfType(type);
}

const typedValue* typedValueOf(std::string_view seg) {
  for (const typedValue& t : kTyped)
    if (t.seg == seg) return &t;
  return nullptr;
}

bool typeReadsCode(std::string_view type) { return type == "NM" || kindOfType(type) == kind::date; }

bool codeReadsUnits(std::string_view code) { return among(kAgeCodes, code); }

kind kindOfTypedValue(std::string_view type, std::string_view code, std::string_view units) {
  // A number is no text: a lab value passes as it is, an age in years over 89 is grouped.
  if (type == "NM") return among(kAgeCodes, code) && yearUnits(units) ? kind::age : kind::verbatim;
  const std::optional<kind> k = kindOfType(type);
  if (k == kind::date && among(kBirthCodes, code)) return kind::birthDate;
  if (k == kind::date && among(kVisDateCodes, code)) return kind::verbatim;
  return k.value_or(kind::freeText);
}

std::string typeKindTable() {
  std::string t = "| Data type | Kind |\n|---|---|\n";
  for (std::size_t i = 0; i < kTypeKinds.size(); ++i) {
    if (i > 0 && kTypeKinds[i - 1].k == kTypeKinds[i].k) continue;  // written with the first of its kind
    t.append("| ");
    for (std::size_t j = i; j < kTypeKinds.size() && kTypeKinds[j].k == kTypeKinds[i].k; ++j)
      t.append(j > i ? ", " : "").append(kTypeKinds[j].type);
    t.append(" | ").append(infoOf(kTypeKinds[i].k).label).append(" |\n");
  }
  return t;
}

std::string namedFieldTable() {
  std::string t = "| Field | Kind | What it holds |\n|---|---|---|\n";
  for (const namedField& n : kNamed) {
    t.append("| ").append(n.seg).append("-").append(std::to_string(n.field)).append(" | ");
    t.append(infoOf(n.k).label).append(" | ").append(n.why).append(" |\n");
  }
  return t;
}

}  // namespace nimbrel
