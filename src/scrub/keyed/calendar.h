// Calendar facts about HL7 date texts: which texts are dates, their years, the
// age limit and the patient offset. Pure functions over bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "scrub/keyed/decimal.h"

namespace nimbrel {

// Whether `s` holds eight ASCII digits in a row, as every date of day precision does.
bool holdsEightDigits(std::string_view s);

// The first eight bytes of `s` are ASCII digits YYYYMMDD naming a real day of the
// proleptic Gregorian calendar (s.size() >= 8).
bool readYmd(std::string_view s, std::chrono::year_month_day& out);

// The day as eight digits YYYYMMDD (years 0 to 9999).
void appendYmd(std::string& out, std::chrono::year_month_day ymd);

// The whole of `s` is an HL7 date or date-time of at least day precision:
// YYYYMMDD, then optionally HH, HHMM or HHMMSS, a fraction of one to four digits
// after the seconds, and a time-zone offset +HHMM or -HHMM.
bool isDateTime(std::string_view s);

// The year that a date value reduces to: the first four bytes when `v` begins
// with a valid YYYYMMDD, or is exactly YYYYMM with a month from 01 to 12; empty
// when it is neither.
std::string_view yearOf(std::string_view v);

// The four digits of `y` (0 to 9999) appended.
void appendYear(std::string& out, int y);

// The birth year to write under the age limit: a birth year more than 89 years
// before the message's year becomes the message's year minus 90, one category
// for all who are 90 or older.
int limitBirthYear(int birthYear, int messageYear);

// The four digits of `s` as a number (s.size() >= 4, all digits), else -1.
int readYear(std::string_view s);

// A patient's offset in days from a uniform draw `d` of 730: from -365 to +365,
// never 0.
inline int patientOffset(std::uint64_t d) { return d < 365 ? static_cast<int>(d) - 365 : static_cast<int>(d) - 364; }

}  // namespace nimbrel
