"""What the red-team generator and its scorer agree on: the names of the
categories, location kinds and kept kinds, the row of truth.jsonl, and the
written forms of a date (the generator writes one, the scorer looks for all).

A row of truth.jsonl is one planted value:
  file      path of the .hl7 file, relative to the corpus directory
  msg       index of the message in the file, from 0
  seg       segment id; seg_index its index in the message (MSH is 0)
  field     field number (MSH-1 is the field separator, as HL7 counts)
  comp      component number, where it matters
  loc       one of LOCATIONS
  cat       one of CATEGORIES (for expect "remove") or "kept"
  value     the planted bytes as they stand in the message; for an attachment
            the text inside the decoded file, for a photograph the base64 of the PNG
  expect    "remove" or "keep"; keep: one of KEEP_KINDS
  shape     how the value is written (plain, lower, glued, filename, ...)
  date      for dates: the day as YYYYMMDD
  age       for ages: the number; msg_year the year of the message, for birth years
  attach    for attachments: pdf or png
"""

# The Safe Harbor categories, 45 CFR 164.514(b)(2)(i)(A)-(R), by short name, and
# ages over 89 (the part of (C) that is not a date).
CATEGORIES = [
    "name", "geo", "date", "phone", "fax", "email", "ssn", "mrn", "health-plan",
    "account", "license", "vehicle", "device", "url", "ip", "biometric", "photo",
    "other-id", "age>89",
]
LOCATIONS = ["structured", "free-text", "attachment", "z-segment"]
KEEP_KINDS = [
    "version", "section", "lab-series", "dose", "age-unit", "lot-number", "lot-expiry",
    "vis-date", "lab-value", "unit", "code", "facility", "message-header",
]

MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August",
          "September", "October", "November", "December"]


def date_forms(day):
    """The written forms of the day `day` (YYYYMMDD) that feeds and notes use,
    by name: every one names the day, not only its month or year."""
    y, m, d = day[:4], int(day[4:6]), int(day[6:8])
    month = MONTHS[m - 1]
    return {
        "hl7": day,
        "us": f"{m:02d}/{d:02d}/{y}",
        "us-short": f"{m}/{d}/{y}",
        "us-yy": f"{m:02d}/{d:02d}/{y[2:]}",
        "iso": f"{y}-{m:02d}-{d:02d}",
        "dash": f"{m:02d}-{d:02d}-{y}",
        "dots": f"{d:02d}.{m:02d}.{y}",
        "month": f"{month} {d}, {y}",
        "mon": f"{month[:3]} {d}, {y}",
        "day-mon": f"{d} {month[:3]} {y}",
        "day-month": f"{d} {month} {y}",
    }
