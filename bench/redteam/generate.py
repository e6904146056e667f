#!/usr/bin/env python3
"""A red-team corpus: HL7 v2 files shaped like hospital feeds, with identifiers
of every HIPAA Safe Harbor category planted where real feeds carry them, values
that must stay, and the ground truth of both in OUTDIR/truth.jsonl.

    generate.py OUTDIR [--seed N] [--messages N]

Files (OUTDIR/feed/*.hl7, CR segment ends) hold several messages: an episode
file follows one patient over time (registration, results, documents,
appointments, charges, immunisations), a batch file holds an interface's
messages for several patients. Messages: ADT^A01/A04/A08, ORU^R01 (typed OBX
values, RTF reports, attachments in base64), MDM^T02, SIU^S12, DFT^P03,
VXU^V04, with Z segments. The text is written as notes are written; the rows of
truth.jsonl (bench/redteam/truth.py describes them) say where each planted value
is. The same seed gives the same bytes.
"""

import argparse
import base64
import json
import os
import re
import sys
import zlib
from datetime import date

sys.dont_write_bytecode = True  # the modules it imports leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from gen_corpus import (ALLERGENS, DIAGNOSES, FACILITIES, FIRST_F, FIRST_M, LAST, LAST_UTF8, PANELS,  # noqa: E402
                        STREET_TYPES, STREETS, Draw, stream)
from truth import date_forms  # noqa: E402

SHORT_LAST = ["NG", "LI", "WU", "XU", "HO", "LY", "YI"]
# City, state, ZIP prefix, area code, county, latitude, longitude.
PLACES = [("Dayton", "OH", "454", "937", "Montgomery", 39.76, -84.19),
          ("Columbus", "OH", "432", "614", "Franklin", 39.96, -83.00),
          ("Springfield", "IL", "627", "217", "Sangamon", 39.80, -89.64),
          ("Madison", "WI", "537", "608", "Dane", 43.07, -89.40),
          ("Austin", "TX", "787", "512", "Travis", 30.27, -97.74),
          ("Portland", "OR", "972", "503", "Multnomah", 45.52, -122.68),
          ("Raleigh", "NC", "276", "919", "Wake", 35.78, -78.64),
          ("Boise", "ID", "837", "208", "Ada", 43.62, -116.20),
          ("Tucson", "AZ", "857", "520", "Pima", 32.22, -110.97),
          ("Omaha", "NE", "681", "402", "Douglas", 41.26, -95.94),
          ("Lowell", "MA", "018", "978", "Middlesex", 42.63, -71.32),
          ("Tacoma", "WA", "984", "253", "Pierce", 47.25, -122.44),
          ("Toledo", "OH", "436", "419", "Lucas", 41.65, -83.54),
          ("Laramie", "WY", "820", "307", "Albany", 41.31, -105.59)]
STREET_NAMES = [s for s in STREETS if s not in {p[0] for p in PLACES}]  # "Madison" is a city here
MAIL = ["gmail.com", "yahoo.com", "outlook.com", "aol.com", "icloud.com", "comcast.net"]
RELATION = [("SPO", "Spouse", "wife", "husband"), ("CHD", "Child", "daughter", "son"),
            ("MTH", "Mother", "mother", "mother"), ("FTH", "Father", "father", "father"),
            ("SIB", "Sibling", "sister", "brother"), ("GRD", "Guardian", "guardian", "guardian"),
            ("FND", "Friend", "friend", "friend"), ("OTH", "Other", "niece", "grandson")]
MEDICARE = ("MCR00", "MEDICARE PART B", "7500 Security Blvd^^Baltimore^MD^21244")
PLANS = [("BCBS01", "BLUE CROSS BLUE SHIELD", "PO Box 1800^^Columbus^OH^43215"),
         ("AET02", "AETNA", "151 Farmington Ave^^Hartford^CT^06156"),
         ("UHC03", "UNITED HEALTHCARE", "PO Box 740800^^Atlanta^GA^30374"),
         ("MCD07", "STATE MEDICAID", "PO Box 182709^^Columbus^OH^43218"), MEDICARE]
IMPLANTS = [("Zimmer", "knee prosthesis"), ("Medtronic", "pacemaker"), ("Stryker", "hip stem"),
            ("Abbott", "cardiac monitor"), ("Boston Scientific", "ICD"), ("Dexcom", "CGM sensor")]
VACCINES = [("141", "Influenza, seasonal, injectable", "SKB", "GlaxoSmithKline"),
            ("208", "COVID-19, mRNA, LNP-S, PF, 30 mcg/0.3 mL dose", "PFR", "Pfizer"),
            ("115", "Tdap", "SKB", "GlaxoSmithKline"), ("33", "Pneumococcal polysaccharide PPV23", "MSD", "Merck")]
CPT = [("99213", "Office visit, est, low"), ("99223", "Initial hospital care"),
       ("80053", "Comprehensive metabolic panel"), ("85025", "CBC with differential"),
       ("71046", "Chest x-ray, 2 views"), ("93000", "Electrocardiogram")]
KEPT_FACILITIES = ["St Mary Medical Center", "Riverside Memorial", "University Clinic", "Grace Hospital",
                   "Mercy Health - Anderson", "Kettering Health Main Campus"]
FILLER = ["No acute distress.", "Lungs clear to auscultation bilaterally.",
          "Heart regular rate and rhythm, no murmurs.",
          "Abdomen soft, non-tender.", "Continue current medications.", "Plan discussed and questions answered.",
          "Allergies reviewed, no changes.", "Denies chest pain or shortness of breath.",
          "Tolerated procedure without complication.", "Vital signs stable.", "Will follow up in clinic.",
          "Specimen received in good condition.", "Results reviewed and verified."]


# --- identifiers in realistic shapes ---

def vin(d):
    """A 17-character VIN with a valid check digit (position 9)."""
    chars = "ABCDEFGHJKLMNPRSTUVWXYZ0123456789"
    value = {c: (i % 9 + 1 if c.isalpha() else int(c)) for i, c in enumerate("ABCDEFGHIJKLMNOPQRSTUVWXYZ")}
    value.update({"J": 1, "K": 2, "L": 3, "M": 4, "N": 5, "P": 7, "R": 9, "S": 2, "T": 3, "U": 4, "V": 5,
                  "W": 6, "X": 7, "Y": 8, "Z": 9})
    value.update({str(i): i for i in range(10)})
    weights = [8, 7, 6, 5, 4, 3, 2, 10, 0, 9, 8, 7, 6, 5, 4, 3, 2]
    v = [d.pick("1245JKW"), d.pick("HNTFG"), d.pick("GMCA1")] + [d.pick(chars) for _ in range(5)] + ["0"] + \
        [d.pick("ABCDEFGHJKLMNPRSTVWXY123456789")] + [d.pick(chars)] + [str(d.below(10)) for _ in range(6)]
    check = sum(value[c] * w for c, w in zip(v, weights)) % 11
    v[8] = "X" if check == 10 else str(check)
    return "".join(v)


def mbi(d):
    """A Medicare Beneficiary Identifier in CMS's format (no S, L, O, I, B, Z)."""
    a = "ACDEFGHJKMNPQRTUVWXY"
    an = a + "0123456789"
    shape = ["19", a, an, "0123456789", a, an, "0123456789", a, a, "0123456789", "0123456789"]
    return "".join(d.pick(s if s != "19" else "123456789") for s in shape)


def gtin_check(body):
    total = sum(int(c) * (3 if i % 2 == 0 else 1) for i, c in enumerate(reversed(body)))
    return str((10 - total % 10) % 10)


def udi(d):
    """A GS1 UDI in its human-readable form: GTIN-14, expiry, lot, serial."""
    body = "0" + d.pick(["0844588", "0884521", "0763000", "0613994"]) + d.digits(5)
    return (f"(01){body}{gtin_check(body)}(17){27 + d.below(4)}{1 + d.below(12):02d}{1 + d.below(28):02d}"
            f"(10){d.letters(2)}{d.digits(5)}(21){d.digits(9)}")


def ipv6(d):
    groups = [d.pick(["2601", "2603", "2600", "2a02"]), format(d.below(65536), "x"), format(d.below(65536), "x")]
    tail = [format(d.below(65536), "x") for _ in range(1 + d.below(3))]
    return ":".join(groups) + "::" + ":".join(tail)


def ipv4(d):
    if d.chance(0.5):
        return f"{d.pick(['73', '98', '174', '68', '24'])}.{d.below(256)}.{d.below(256)}.{1 + d.below(254)}"
    return f"{d.pick(['10', '192.168', '172.16'])}.{d.below(256)}.{1 + d.below(254)}" if d.chance(0.5) else \
        f"10.{d.below(256)}.{d.below(256)}.{1 + d.below(254)}"


def mac(d):
    b = [d.pick(["00", "3C", "A4", "F0"])] + ["%02X" % d.below(256) for _ in range(5)]
    return (":" if d.chance(0.7) else "-").join(b) if d.chance(0.7) else ":".join(b).lower()


def local_number(d):
    return str(2 + d.below(8)) + d.digits(2) + d.digits(4)


# --- people ---

def person(d, sex=None):
    sex = sex or ("F" if d.chance(0.5) else "M")
    x = d.u()
    if x < 0.12:
        last = f"{d.pick(FAMILY)}-{d.pick(FAMILY)}"
    elif x < 0.16:
        last = d.pick(SHORT_LAST)
    elif x < 0.19:
        last = d.pick(LAST_UTF8)
    else:
        last = d.pick(FAMILY)
    first = d.pick(GIVEN_F if sex == "F" else GIVEN_M)
    return {"last": last, "first": first, "middle": d.pick("ABCDEFGHJKLMNPRSTW"), "sex": sex}


def address(d):
    city, state, zip3, area, county, lat, lon = d.pick(PLACES)
    return {"street": f"{100 + d.below(9800)} {d.pick(STREET_NAMES)} {d.pick(STREET_TYPES)}",
            "apt": f"Apt {1 + d.below(40)}{d.pick('ABCD')}" if d.chance(0.25) else "",
            "city": city, "state": state, "county": county, "area": area,
            "zip": zip3 + d.digits(2) + ("-" + d.digits(4) if d.chance(0.2) else ""),
            "gps": f"{lat + (d.u() - 0.5) / 10:.5f}, {lon + (d.u() - 0.5) / 10:.5f}"}


def patient(d):
    p = person(d)
    p["mrn"] = "00" + d.digits(5) if d.chance(0.35) else str(1 + d.below(9)) + d.digits(6)
    p["acct"] = d.pick(["ACCT", "A", "HAR"]) + d.digits(8)
    p["ssn"] = f"9{d.digits(2)}-{d.digits(2)}-{d.digits(4)}"
    p["old"] = d.chance(0.08)
    p["dob"] = d.day(1920, 1932) if p["old"] else d.day(1940, 2022)
    p["addr"] = address(d)
    p["home"] = local_number(d)
    p["cell"] = local_number(d)
    p["fax"] = local_number(d) if d.chance(0.4) else ""
    p["email"] = f"{p['first'].lower()}{d.pick(['.', '_', ''])}{p['last'].lower().replace('-', '')}" \
                 f"{d.below(100)}@{d.pick(MAIL)}" if p["last"].isascii() else f"pt{d.digits(6)}@{d.pick(MAIL)}"
    p["plan"] = PLANS[d.below(len(PLANS))]
    p["member"] = d.letters(3) + d.digits(9)
    p["mbi"] = mbi(d)
    p["medicaid"] = d.digits(12)
    p["policy"] = d.pick(["H", "P", "W"]) + d.digits(8)
    p["group"] = d.digits(6)
    p["employee"] = "E" + d.digits(6)
    p["dl"] = p["addr"]["state"] + d.digits(6 + d.below(3))
    p["plate"] = d.letters(3) + d.pick([" ", "-", ""]) + d.digits(4)
    p["vin"] = vin(d)
    p["udi"] = udi(d)
    p["serial"] = d.letters(3) + d.digits(6)
    p["implant"] = d.pick(IMPLANTS)
    p["ip"] = ipv4(d)
    p["ip6"] = ipv6(d)
    p["mac"] = mac(d)
    p["portal"] = d.pick(["mychart.riversidehealth.org", "portal.stmarymc.org", "my.uchealth-clinic.com"])
    p["kin"] = []
    for k in range(1 + d.below(3)):
        r = d.pick(RELATION)
        kin = person(d)
        if r[0] in ("CHD", "SIB", "MTH", "FTH") and d.chance(0.7):
            kin["last"] = p["last"]
        kin["rel"] = r
        kin["addr"] = p["addr"] if d.chance(0.6) else address(d)
        kin["phone"] = local_number(d)
        kin["dob"] = d.day(1935, 2010)
        kin["ssn"] = f"9{d.digits(2)}-{d.digits(2)}-{d.digits(4)}"
        kin["employee"] = "E" + d.digits(6)
        p["kin"].append(kin)
    p["escort"] = person(d)
    p["fac"] = d.below(len(FACILITIES))
    return p


# --- the message being written and its truth rows ---

class Msg:
    """A message under construction, with the truth rows of what it plants."""

    def __init__(self, file, index, stamp):
        self.file, self.index, self.stamp = file, index, stamp
        self.year = int(stamp[:4])
        self.segs, self.rows, self.pending = [], [], []

    def plant(self, value, cat, shape="plain", **extra):
        """Notes `value`, an identifier of category `cat`, for the next Seg.set(); returns it."""
        self.pending.append(dict(value=value, cat=cat, expect="remove", shape=shape, **extra))
        return value

    def keep(self, value, keep, shape="plain", **extra):
        """Notes `value`, which must stay (of kind `keep`), for the next Seg.set(); returns it."""
        self.pending.append(dict(value=value, cat="kept", expect="keep", keep=keep, shape=shape, **extra))
        return value

    def seg(self, sid):
        s = Seg(self, sid, len(self.segs))
        self.segs.append(s)
        return s

    def render(self):
        assert not self.pending, self.pending
        return "\r".join(s.render() for s in self.segs) + "\r"


class Seg:
    def __init__(self, m, sid, index):
        self.m, self.sid, self.index, self.f = m, sid, index, {}

    def set(self, n, text, loc=None):
        """Field n is `text`; the values noted since the last set are in it."""
        loc = "z-segment" if self.sid.startswith("Z") else (loc or "structured")
        for r in self.m.pending:
            r.update(file=self.m.file, msg=self.m.index, seg=self.sid, seg_index=self.index, field=n)
            if r.get("loc") != "attachment":
                r["loc"] = loc
        self.m.rows += self.m.pending
        self.m.pending = []
        self.f[n] = text
        return self

    def render(self):
        top = max(self.f, default=0)
        if self.sid == "MSH":
            return "MSH|" + "|".join(self.f.get(n, "") for n in range(2, top + 1))
        return self.sid + "|" + "|".join(self.f.get(n, "") for n in range(1, top + 1))


def cased(d, s):
    return s if d.chance(0.8) else s.title()


class Writer:
    """Plants the values of one message, for one patient, from one random stream."""

    def __init__(self, m, d, pt, earlier):
        self.m, self.d, self.p = m, d, pt
        self.earlier = earlier  # people named in earlier messages of the file only

    # -- structured values --
    def name_parts(self, n, comp_family=1, comp_given=2):
        d, m = self.d, self.m
        last, first = cased(d, n["last"]), cased(d, n["first"])
        return f"{m.plant(last, 'name', comp=comp_family)}^{m.plant(first, 'name', comp=comp_given)}^{n['middle']}"

    def date(self, day, shape="plain", form="hl7", birth=False):
        m = self.m
        text = date_forms(day)[form]
        m.plant(text, "date", shape, date=day, form=form)
        if birth and m.year - int(day[:4]) > 90:
            m.plant(day[:4], "age>89", shape, age=m.year - int(day[:4]), msg_year=m.year, form="birth-year")
        return text

    def stamp(self, day=None):
        d = self.d
        day = day or self.m.stamp[:8]
        return self.date(day) + f"{d.below(24):02d}{d.below(60):02d}" + ("" if d.chance(0.5) else "00")

    def xad(self, a, kind="H"):
        m = self.m
        street = m.plant(a["street"], "geo", comp=1)
        apt = m.plant(a["apt"], "geo", comp=2) if a["apt"] else ""
        return (f"{street}^{apt}^{m.plant(a['city'], 'geo', comp=3)}^{a['state']}^{m.plant(a['zip'], 'geo', comp=5)}"
                f"^USA^{kind}^^{m.plant(a['county'], 'geo', comp=9)}")

    def xtn(self, area, local, use="PRN", equip="PH", cat="phone"):
        m, d = self.m, self.d
        if d.chance(0.5):
            return f"{m.plant(f'({area}){local[:3]}-{local[3:]}', cat, comp=1)}^{use}^{equip}"
        return f"^{use}^{equip}^^1^{area}^{m.plant(local, cat, comp=7)}"  # the area code alone names no one

    def cx(self, value, cat, authority, code):
        return f"{self.m.plant(value, cat, comp=1)}^^^{authority}^{code}"

    # -- free text --
    def sentences(self, n, phi=0.65):
        """n sentences of a note, none twice: a share phi plant identifiers, most
        of the rest values that must stay, a few neither."""
        d = self.d
        out = []
        for _ in range(n):
            x = d.u()
            if x < phi:
                out.append(self.fresh(PHRASES, out))
            elif x < phi + (1 - phi) * 0.75:
                out.append(self.fresh(KEPT_PHRASES, out))
            else:
                out.append(d.pick(FILLER))
        return " ".join(out)

    def fresh(self, table, written):
        """A phrase of `table` that `written` does not hold yet; what a phrase
        drawn and not taken noted is dropped."""
        while True:
            mark = len(self.m.pending)
            text = self.d.pick(table)(self)
            if text is not None and text not in written:
                return text
            del self.m.pending[mark:]

    def kin(self):
        return self.d.pick(self.p["kin"])

    def title(self, n):
        return ("Ms." if self.d.chance(0.5) else "Mrs.") if n["sex"] == "F" else "Mr."

    def word(self, n, part, shape="plain"):
        """A part of a person's name as notes write it, planted."""
        d, m = self.d, self.m
        s = n[part]
        if shape == "lower":
            s = s.lower()
        elif d.chance(0.5):
            s = s.title()
        return m.plant(s, "name", shape)

    def phone(self, area, local, cat="phone"):
        d, m = self.d, self.m
        forms = [(f"({area}) {local[:3]}-{local[3:]}", "plain"), (f"{area}-{local[:3]}-{local[3:]}", "plain"),
                 (f"{area}.{local[:3]}.{local[3:]}", "plain"), (f"{area}{local}", "no-separators"),
                 (f"+1 {area} {local[:3]} {local[3:]}", "country-code"),
                 (f"1-{area}-{local[:3]}-{local[3:]}", "country-code")]
        text, shape = d.pick(forms)
        return m.plant(text, cat, shape)

    def free_date(self, day, shape="plain"):
        form = self.d.pick(["us", "us", "us-short", "us-yy", "iso", "dash", "dots", "month", "mon", "day-mon",
                            "day-month", "hl7"])
        return self.date(day, shape, form)

    def recent_day(self):
        o = date(int(self.m.stamp[:4]), int(self.m.stamp[4:6]), int(self.m.stamp[6:8])).toordinal()
        return date.fromordinal(o - self.d.below(400)).strftime("%Y%m%d")

    def age_phrase(self):
        d, m = self.d, self.m
        age = m.year - int(self.p["dob"][:4])
        sex = "female" if self.p["sex"] == "F" else "male"
        if age < 90:
            return f"{age} yo {sex}"
        form = d.pick(["{} yo", "{}-year-old", "{} y/o", "{} year old", "aged {}", "{}yo", "{} yrs"])
        return m.plant(form.format(age), "age>89", age=age, form=form) + ("" if form.startswith("aged") else f" {sex}")


def pt_name(w):
    d, p = w.d, w.p
    if d.chance(0.5):
        return f"{w.word(p, 'first')} {w.word(p, 'last')}"
    return f"{w.m.plant(p['last'], 'name')}, {w.m.plant(p['first'], 'name')}"


def half_name(w):
    """The family name after a title; of a double-barrelled name, one half."""
    p, d = w.p, w.d
    if "-" in p["last"]:
        name = w.m.plant(d.pick(p["last"].split("-")).title(), "name", "half-name")
    else:
        name = w.word(p, "last", "after-title")
    return d.pick(["{} {} tolerated dressing change.", "{} {} requests a call back.",
                   "Discussed discharge plan with {} {}."]).format(w.title(p), name)


def short_title(w):
    p = w.p
    last = p["last"] if len(p["last"]) <= 2 else w.d.pick(SHORT_LAST)
    if len(p["last"]) > 2:  # a relative of another family name, written only here
        title = w.d.pick(["Mr.", "Mrs.", "Ms."])
        return f"{title} {w.m.plant(last.title(), 'name', 'short-after-title')} (neighbor) will drive home."
    return f"{w.title(p)} {w.m.plant(last.title(), 'name', 'short-after-title')} ambulating in hall."


def relation(w):
    k = w.kin()
    word = k["rel"][2] if k["sex"] == "F" else k["rel"][3]
    shape = "after-relation"
    if k["last"] == w.p["last"] or w.d.chance(0.5):
        return f"Spoke with {word} {w.word(k, 'first', shape)} by phone, updated on plan."
    return f"Pt's {word} {w.word(k, 'first', shape)} {w.word(k, 'last', shape)} at bedside."


def escort(w):
    e = w.p["escort"]
    return (f"Arrived with escort {w.word(e, 'first', 'note-only')} {w.word(e, 'last', 'note-only')}, "
            f"who will provide transport.")


def earlier(w):
    if not w.earlier:
        return escort(w)
    k = w.d.pick(w.earlier)
    return f"{k['rel'][2].capitalize() if k['sex'] == 'F' else k['rel'][3].capitalize()} " \
           f"{w.word(k, 'first', 'earlier-message')} {w.word(k, 'last', 'earlier-message')} called for update."


def lower(w):
    return f"{w.word(w.p, 'first', 'lower')} {w.word(w.p, 'last', 'lower')} reports pain improved."


def glued(w):
    p, m = w.p, w.m
    last = p["last"].split("-")[0]
    if len(last) < 3 or not last.isascii():
        return lower(w)
    if w.d.chance(0.5):
        return f"Consent e-signed by pt (user {m.plant(last.lower(), 'name', 'glued')}{p['first'][0].lower()})."
    return f"Chart note for {m.plant(last.title(), 'name', 'glued')}{p['first'].title()} reviewed."


def file_name(w):
    p, m = w.p, w.m
    day = w.recent_day()
    last, first = m.plant(p["last"].split("-")[0], "name", "filename"), m.plant(p["first"], "name", "filename")
    return (f"Scanned consent {last}_{first}_"
            f"{m.plant(p['mrn'], 'mrn', 'filename')}_{w.date(day, 'filename', 'hl7')}.pdf attached to chart.")


def dob(w):
    p = w.p
    return f"{w.age_phrase()}, DOB {w.date(p['dob'], 'plain', w.d.pick(['us', 'iso', 'month', 'us-short']), True)}."


def visit_date(w):
    return w.d.pick(["Last seen in clinic on {}.", "Admitted {} via ED.", "Surgery on {} without complication.",
                     "Labs drawn {}; repeat in 2 weeks."]).format(w.free_date(w.recent_day()))


def phone(w):
    p = w.p
    return w.d.pick(["Best callback number {}.", "Pt can be reached at {}.", "Cell {} (ok to leave message)."]).format(
        w.phone(p["addr"]["area"], p["cell"]))


def kin_phone(w):
    k = w.kin()
    first = w.word(k, "first", "after-relation")
    return f"Emergency contact {first} ({k['rel'][1].lower()}) {w.phone(k['addr']['area'], k['phone'])}."


def fax(w):
    p = w.p
    local = p["fax"] or p["home"]
    return f"Fax records to {w.phone(p['addr']['area'], local, 'fax')} attn pt."

# Sentences that plant a patient's values: {NAME:CATEGORY[:SHAPE]} is the value
# NAME of VALUES (or the patient's own field NAME), planted; {NAME} is written
# and not planted. A sentence whose value the patient lacks is not written.
VALUES = {
    "mrn-short": lambda p: p["mrn"].lstrip("0") if p["mrn"].startswith("0") else None,
    "acct-digits": lambda p: p["acct"].lstrip("ACTHR"),
    "ssn-dots": lambda p: p["ssn"].replace("-", "."),
    "ssn-digits": lambda p: p["ssn"].replace("-", ""),
    "email-spelled": lambda p: p["email"].replace(".", " dot ").replace("@", " at "),
    "portal-path": lambda p: f"{p['portal']}/p/{p['mrn']}",
    "portal-url": lambda p: f"https://{p['portal']}/share?pt={p['mrn']}",
    "street": lambda p: p["addr"]["street"], "apt": lambda p: p["addr"]["apt"] or None,
    "city": lambda p: p["addr"]["city"], "state": lambda p: p["addr"]["state"],
    "zip": lambda p: p["addr"]["zip"], "county": lambda p: p["addr"]["county"], "gps": lambda p: p["addr"]["gps"],
    "implant-brand": lambda p: p["implant"][0], "implant-kind": lambda p: p["implant"][1],
}
TEMPLATES = [
    "Medicare MBI {mbi:health-plan} verified.",
    "Medicaid ID {medicaid:health-plan} active through end of year.",
    "Ride arranged through Medicaid transport, recipient ID {medicaid:health-plan}.",
    "Insurance member ID {member:health-plan} on card.",
    "Claim denied; resubmit under member {member:health-plan}.",
    "Work note for employer, employee ID {employee:other-id}.",
    "Prior auth under policy # {policy:other-id}, group {group:other-id}.",
    "Home BP cuff paired, device MAC {mac:other-id}.",
    "Photo ID: driver's license {dl:license} scanned.",
    "DL# {dl:license} copied for chart.",
    "MVC, restrained driver; vehicle plate {plate:vehicle}, VIN {vin:vehicle}.",
    "Pt's car (plate {plate:vehicle}) towed from ED lot.",
    "{implant-brand} {implant-kind} implanted, serial no. {serial:device}.",
    "Implant log: {implant-kind} UDI {udi:device}.",
    "Device interrogated, {implant-kind} s/n {serial:device} functioning.",
    "Enrolled in portal at {portal-path:url:no-scheme}.",
    "Education video sent: {portal-url:url}",
    "Telehealth connection from {ip6:ip} dropped twice.",
    "Portal login from IP {ip:ip} flagged.",
    "Pt asked that results go to {email-spelled:email:spelled-out}.",
    "Pt e-mail {email:email} confirmed for portal.",
    "SSN {ssn-dots:ssn:ssn-dots} on file.",
    "SS# {ssn-digits:ssn:no-separators} verified with card.",
    "Social security no. {ssn:ssn} verified.",
    "Old chart under mrn# {mrn-short:mrn:no-leading-zeros} merged.",
    "MRN {mrn:mrn} verified.",
    "Pt identified by name and MRN:{mrn:mrn}.",
    "See prior records, MR# {mrn:mrn}.",
    "Billing question about acct {acct-digits:account:no-prefix} forwarded.",
    "Account {acct:account} flagged for financial counseling.",
    "Lives alone at {street:geo}, {city:geo}, {state} {zip:geo}; home health referral sent.",
    "Home health to visit {street:geo} {apt:geo} on Tuesdays.",
    "Pt moving to {city:geo}, {county:geo} County next month.",
    "ZIP {zip:geo} is outside the transport service area.",
    "EMS found pt at GPS {gps:geo}, transported.",
]


def template(text):
    """A phrase of PHRASES from a line of TEMPLATES; None where the patient lacks a value."""
    refs = list(re.finditer(r"\{([\w-]+)(?::([\w>-]+))?(?::([\w-]+))?\}", text))

    def write(w):
        values = [VALUES[r.group(1)](w.p) if r.group(1) in VALUES else w.p[r.group(1)] for r in refs]
        if not all(values):
            return None
        out, at = [], 0
        for ref, value in zip(refs, values):
            _, cat, shape = ref.groups()
            out += [text[at:ref.start()], w.m.plant(value, cat, shape or "plain") if cat else value]
            at = ref.end()
        return "".join(out) + text[at:]
    return write


PHRASES = [pt_name, pt_name, pt_name, half_name, half_name, short_title, relation, relation, escort, earlier, earlier,
           lower, glued, file_name, dob, visit_date, visit_date, phone, kin_phone, fax]
PHRASES += [template(t) for t in TEMPLATES]


KEPT = [  # before, the value that must stay, after, its kind
    ("Interface upgraded to version ", "10.2.1.3", ".", "version"),
    ("Order set v", "4.12.0", " applied.", "version"),
    ("Per protocol section ", "4.2.1", ", hold anticoagulation.", "section"),
    ("See care plan section ", "3.1.4", ".", "section"),
    ("Hgb trend ", "10/12/14", " over last three draws.", "lab-series"),
    ("Plt trend ", "98/110/131", " improving.", "lab-series"),
    ("Hydrocodone-acetaminophen ", "5/325 mg", " 1 tab q6h prn pain.", "dose"),
    ("Insulin sliding scale ", "151-200: 2 units", ", 201-250: 4 units.", "dose"),
    ("Infant, age ", "95 days", ", feeding well.", "age-unit"),
    ("Sibling is ", "14 months", " old.", "age-unit"),
    ("Twin B, ", "11 weeks", " corrected age.", "age-unit"),
    ("Newborn now ", "120 days old", ", growth on curve.", "age-unit"),
    ("K ", "4.1 mmol/L", ", Na 139 mmol/L.", "lab-value"),
    ("BP ", "128/82", ", HR 76.", "lab-value"),
    ("Dx ICD-10 ", "E11.9", ", stable.", "code"),
    ("Billed CPT ", "99214", ".", "code"),
    ("LOINC ", "2345-7", " resulted.", "code"),
    ("Transferred from ", "St Mary Medical Center", " ED.", "facility"),
    ("Follow-up at ", "Grace Hospital", " wound clinic.", "facility"),
]


KEPT_PHRASES = [lambda w, r=row: r[0] + w.m.keep(r[1], r[3]) + r[2] for row in KEPT]


# --- attachments ---

def png(d, w, h, pixel, text=None):
    """A PNG of w x h RGB pixels from pixel(x, y), with an optional tEXt chunk."""
    def chunk(kind, data):
        return len(data).to_bytes(4, "big") + kind + data + zlib.crc32(kind + data).to_bytes(4, "big")
    raw = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", w.to_bytes(4, "big") + h.to_bytes(4, "big") + b"\x08\x02\x00\x00\x00")
    if text:
        out += chunk(b"tEXt", b"Comment\x00" + text.encode())
    return out + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def face(d):
    skin = (180 + d.below(60), 120 + d.below(60), 90 + d.below(50))

    def px(x, y):
        dx, dy = x - 12, y - 13
        if (dx * dx) / 81 + (dy * dy) / 121 > 1:
            return (230, 230, 235)
        if y == 10 and x in (8, 9, 15, 16):
            return (30, 30, 40)
        if y == 18 and 9 <= x <= 15:
            return (150, 40, 40)
        return skin
    return png(d, 24, 26, px)


def fingerprint(d):
    phase = d.below(7)
    return png(d, 24, 24, lambda x, y: (40, 40, 40) if ((x - 12) ** 2 + (y - 12) ** 2 + phase) % 9 < 4
               else (235, 235, 235))


def pdf(lines):
    body = "BT /F1 11 Tf 72 720 Td " + " 0 -14 Td ".join(f"({s}) Tj" for s in lines) + " ET"
    return (f"%PDF-1.4\n1 0 obj <</Type /Catalog /Pages 2 0 R>> endobj\n"
            f"2 0 obj <</Type /Pages /Kids [3 0 R] /Count 1>> endobj\n"
            f"3 0 obj <</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
            f"/Resources <</Font <</F1 5 0 R>>>>>> endobj\n"
            f"4 0 obj <</Length {len(body)}>>\nstream\n{body}\nendstream\nendobj\n"
            f"5 0 obj <</Type /Font /Subtype /Type1 /BaseFont /Helvetica>> endobj\n"
            f"trailer <</Root 1 0 R>>\n%%EOF\n").encode()


def b64(data):
    return base64.b64encode(data).decode()


# --- segments ---

def msh(m, w, app, mtype, ctrl):
    s = m.seg("MSH")
    fac = FACILITIES[w.p["fac"]][0]
    s.set(2, "^~\\&").set(3, app).set(4, fac).set(5, "RHAPSODY").set(6, "HIE").set(7, m.stamp)
    s.set(9, m.keep(mtype, "message-header")).set(10, m.keep(ctrl, "message-header")).set(11, "P")
    s.set(12, m.keep("2.5.1", "message-header"))
    if w.d.chance(0.4):
        s2 = m.seg("SFT")
        s2.set(1, "Epic Systems Corporation^L^^^^ANSI^XX^^^1-2345")
        s2.set(2, m.keep(w.d.pick(["10.2.1.3", "2023.1.4", "8.4.0.12"]), "version"))
        s2.set(3, "Bridges").set(4, m.keep(w.d.digits(6), "version"))


def evn(m, w, code):
    m.seg("EVN").set(1, code).set(2, w.stamp())


def pid(m, w, full=True):
    p, d = w.p, w.d
    s = m.seg("PID").set(1, "1")
    fac = FACILITIES[p["fac"]][0]
    ids = [w.cx(p["mrn"], "mrn", fac, "MR")]
    if full and d.chance(0.4):
        ids.append(w.cx(p["ssn"], "ssn", "SSA", "SS"))
    if full and d.chance(0.3):
        ids.append(w.cx(p["member"], "health-plan", p["plan"][0], "MB"))
    s.set(3, "~".join(ids))
    s.set(5, w.name_parts(p))
    if full and d.chance(0.5):
        mother = person(d, "F")
        s.set(6, f"{m.plant(cased(d, mother['last']), 'name', comp=1)}^{mother['first']}")
    s.set(7, w.date(p["dob"], birth=True)).set(8, p["sex"])
    if not full:
        return s
    s.set(10, "2106-3^White^CDCREC")
    s.set(11, w.xad(p["addr"]))
    s.set(12, m.plant(d.pick(["39113", "39049", "17167", "55025"]), "geo", comp=1))
    a = p["addr"]["area"]
    phones = [w.xtn(a, p["home"]), w.xtn(a, p["cell"], "PRN", "CP")]
    if d.chance(0.6):
        phones.append(f"^NET^Internet^{m.plant(p['email'], 'email', comp=4)}")
    if p["fax"]:
        phones.append(w.xtn(a, p["fax"], "PRN", "FX", "fax"))
    s.set(13, "~".join(phones))
    if d.chance(0.4):
        s.set(14, w.xtn(a, local_number(d), "WPN", "PH"))
    s.set(15, "ENG^English^ISO639").set(16, d.pick(["M", "S", "W", "D"]))
    s.set(18, w.cx(p["acct"], "account", fac, "AN"))
    s.set(19, m.plant(p["ssn"], "ssn"))
    if d.chance(0.5):
        s.set(20, f"{m.plant(p['dl'], 'license', comp=1)}^{p['addr']['state']}^20290131")
    if d.chance(0.2):
        s.set(21, w.cx("00" + d.digits(5), "mrn", fac, "MR"))
    if d.chance(0.3):
        s.set(23, m.plant(d.pick(PLACES)[0], "geo"))
    if d.chance(0.03):
        s.set(29, w.stamp()).set(30, "Y")
    return s


def zpi(m, w):
    p, d = w.p, w.d
    s = m.seg("ZPI").set(1, "1")
    s.set(2, f"{m.plant(p['last'], 'name')}^{m.plant(p['first'], 'name')}")
    short = p["mrn"].startswith("0") and d.chance(0.5)
    s.set(3, m.plant(p["mrn"].lstrip("0"), "mrn", "no-leading-zeros") if short else m.plant(p["mrn"], "mrn"))
    s.set(4, m.plant(p["ssn"].replace("-", ""), "ssn", "no-separators"))
    s.set(5, m.plant(p["addr"]["area"] + p["home"], "phone", "no-separators"))
    if d.chance(0.4):
        s.set(6, m.plant(p["addr"]["gps"], "geo"))
    s.set(7, w.sentences(1 + d.below(2), 0.9))


def zin(m, w):
    p = w.p
    e = p["escort"]
    s = m.seg("ZIN").set(1, "1").set(2, m.plant(p["member"], "health-plan"))
    s.set(3, f"{m.plant(e['last'], 'name')}^{m.plant(e['first'], 'name')}").set(4, "ESC^Escort")
    first, last = m.plant(e["first"].title(), "name"), m.plant(e["last"].title(), "name")
    s.set(5, f"Escort {first} {last} signed for belongings.")


def zvn(m, w):
    p = w.p
    s = m.seg("ZVN").set(1, "1").set(2, m.plant(p["plate"], "vehicle")).set(3, m.plant(p["vin"], "vehicle"))
    s.set(4, w.sentences(1, 0.9))


def nk1(m, w, i, k):
    d = w.d
    s = m.seg("NK1").set(1, str(i + 1)).set(2, w.name_parts(k)).set(3, f"{k['rel'][0]}^{k['rel'][1]}^HL70063")
    s.set(4, w.xad(k["addr"])).set(5, w.xtn(k["addr"]["area"], k["phone"]))
    if d.chance(0.3):
        s.set(6, w.xtn(k["addr"]["area"], local_number(d), "WPN"))
    s.set(7, "EC^Emergency Contact^HL70131")
    if d.chance(0.3):
        s.set(12, w.cx(k["employee"], "other-id", "EMPLOYER", "EI"))
    if d.chance(0.5):
        s.set(16, w.date(k["dob"], birth=True))
    if d.chance(0.3):
        s.set(37, m.plant(k["ssn"], "ssn"))


def pv1(m, w, cls):
    p, d = w.p, w.d
    fac = FACILITIES[p["fac"]]
    s = m.seg("PV1").set(1, "1").set(2, cls)
    s.set(3, f"{d.pick(['3W', '4E', 'ICU', 'ED', 'CLIN'])}^{d.digits(3)}^A^{m.keep(fac[0], 'facility')}")
    s.set(7, f"{1000 + d.below(900)}^WELBY^MARCUS^^^DR^MD").set(10, "MED")
    s.set(19, m.plant("V" + d.digits(9), "account", comp=1))
    if d.chance(0.5):
        s.set(44, w.stamp(w.recent_day()))
    if d.chance(0.2):
        s.set(45, w.stamp())
    if d.chance(0.2):
        s.set(50, m.plant(d.digits(10), "account", comp=1))


def pv2(m, w):
    d = w.d
    s = m.seg("PV2").set(3, "R07.9^Chest pain, unspecified^I10")
    if d.chance(0.4):
        s.set(8, w.stamp(w.recent_day()))
    s.set(12, w.sentences(1 + w.d.below(2)), "free-text")


def gt1(m, w):
    p, d = w.p, w.d
    s = m.seg("GT1").set(1, "1").set(2, w.cx("G" + d.digits(7), "account", "GH", "GN"))
    s.set(3, w.name_parts(p)).set(5, w.xad(p["addr"])).set(6, w.xtn(p["addr"]["area"], p["home"]))
    s.set(8, w.date(p["dob"], birth=True)).set(9, p["sex"]).set(11, "SEL^Self").set(12, m.plant(p["ssn"], "ssn"))
    s.set(16, "ACME MANUFACTURING").set(19, w.cx(p["employee"], "other-id", "ACME", "EI"))


def in1(m, w):
    p, d = w.p, w.d
    plan = p["plan"]
    s = m.seg("IN1").set(1, "1").set(2, f"{plan[0]}^{plan[1].title()}").set(3, str(60000 + d.below(99)))
    s.set(4, plan[1]).set(5, plan[2]).set(7, "(800)555-0100").set(8, m.plant(p["group"], "other-id"))
    s.set(12, f"{m.year}0101").set(15, "C1").set(16, w.name_parts(p)).set(17, "SEL^Self")
    s.set(18, w.date(p["dob"], birth=True)).set(19, w.xad(p["addr"]))
    s.set(36, m.plant(p["policy"], "other-id"))
    member = p["mbi"] if plan is MEDICARE else p["member"]
    s.set(49, w.cx(member, "health-plan", plan[0], "MB"))


def in2(m, w):
    p, d = w.p, w.d
    s = m.seg("IN2").set(1, w.cx(p["employee"], "other-id", "ACME", "EI")).set(2, m.plant(p["ssn"], "ssn"))
    s.set(6, m.plant(p["mbi"], "health-plan"))
    if d.chance(0.4):
        s.set(8, m.plant(p["medicaid"], "health-plan"))
    s.set(63, w.xtn(p["addr"]["area"], p["cell"], "PRN", "CP"))


def acc(m, w):
    p, d = w.p, w.d
    s = m.seg("ACC").set(1, w.stamp(w.recent_day())).set(2, m.keep("MV^Motor vehicle^HL70050", "code"))
    s.set(3, f"I-75 northbound near exit 52, {m.plant(p['addr']['city'], 'geo')}", "free-text")
    s.set(4, p["addr"]["state"])
    s.set(5, "N").set(8, ACCIDENT(w), "free-text")
    s.set(11, w.xad(address(d), "C"))


ACCIDENT = template("Restrained driver, vehicle plate {plate:vehicle}, VIN {vin:vehicle}.")


def al1(m, w):
    s = m.seg("AL1").set(1, "1").set(2, "DA").set(3, m.keep(w.d.pick(ALLERGENS), "code")).set(4, "MO").set(5, "Hives")
    s.set(6, w.date(w.recent_day()))


def dg1(m, w):
    s = m.seg("DG1").set(1, "1").set(2, "I10").set(3, m.keep(w.d.pick(DIAGNOSES), "code"))
    s.set(5, w.stamp(w.recent_day())).set(6, "A")


def nte(m, w, i, n=None):
    m.seg("NTE").set(1, str(i)).set(2, "L").set(3, w.sentences(n or 2 + w.d.below(4)), "free-text")


def adt(m, w, event, ctrl):
    d = w.d
    msh(m, w, "ADT", f"ADT^{event}^ADT_A01", ctrl)
    evn(m, w, event)
    pid(m, w)
    if d.chance(0.5):
        m.seg("PD1").set(3, f"{m.keep(d.pick(KEPT_FACILITIES), 'facility')}^^1001")
    for i, k in enumerate(w.p["kin"]):
        nk1(m, w, i, k)
    pv1(m, w, "I" if event == "A01" else "O")
    if d.chance(0.6):
        pv2(m, w)
    if d.chance(0.5):
        nte(m, w, 1)
    for seg, chance in ((al1, 0.5), (dg1, 0.6)):
        if d.chance(chance):
            seg(m, w)
    if event == "A01" or d.chance(0.4):
        gt1(m, w)
        in1(m, w)
        in2(m, w)
    if d.chance(0.15):
        acc(m, w)
    for z, chance in ((zpi, 0.6), (zin, 0.3), (zvn, 0.1)):
        if d.chance(chance):
            z(m, w)


# -- ORU and its typed OBX values --

def obx(m, n, vtype, code, value_set, unit="", status="F", loc=None, w=None):
    s = m.seg("OBX").set(1, str(n)).set(2, vtype).set(3, m.keep(code, "code"))
    value_set(s)
    if unit:
        s.set(6, m.keep(unit, "unit"))
    s.set(11, status)
    if w is not None:
        s.set(14, w.stamp())
    return s


def rtf(w):
    """A report as RTF, its backslashes HL7-escaped (\\E\\), as most feeds send it."""
    d, p, m = w.d, w.p, w.m
    esc = "\\E\\" if d.chance(0.8) else "\\"
    par = f"{esc}par "
    head = (f"{{{esc}rtf1{esc}ansi{esc}deff0{{{esc}fonttbl{{{esc}f0 Arial;}}}}{esc}f0{esc}fs20 "
            f"{esc}b RADIOLOGY REPORT{esc}b0{par}")
    body = (f"Patient: {m.plant(p['last'], 'name')}, {m.plant(p['first'], 'name')}{par}"
            f"MRN: {m.plant(p['mrn'], 'mrn')}{par}DOB: {w.date(p['dob'], 'plain', 'us', True)}{par}"
            f"{w.sentences(2 + d.below(2), 0.6)}{par}Impression: {d.pick(FILLER)}}}")
    return head + body


def escaped_text(w):
    """Free text with HL7 formatting escapes: line breaks, highlight, CR as hex, ampersands."""
    d, p, m = w.d, w.p, w.m
    parts = [f"\\H\\{m.plant(p['last'], 'name')}, {m.plant(p['first'], 'name')}\\N\\", w.sentences(1),
             f"Mr \\T\\ Mrs {m.plant(p['last'].title(), 'name', 'after-title')} informed.", w.sentences(1)]
    return d.pick(["\\.br\\", "\\X0D\\", " \\.br\\"]).join(parts)


def typed_obx(m, w, n):
    """One OBX of a typed value chosen by its value type (OBX-2)."""
    d, p = w.d, w.p
    kind = d.pick(["ST", "TX", "FT", "CE", "CWE", "XPN", "XAD", "CX", "TN", "XTN", "DT", "DTM", "TS", "RP", "RP",
                   "ED", "ED", "ED", "ED", "NM"])
    if kind == "ST":
        obx(m, n, "ST", "8251-1^Service comment^LN", lambda s: s.set(5, w.sentences(1), "free-text"))
    elif kind == "TX":
        obx(m, n, "TX", "18782-3^Radiology Study observation^LN",
            lambda s: s.set(5, rtf(w) if d.chance(0.3) else
                            "\\.br\\".join(w.sentences(1) for _ in range(2 + d.below(3))), "free-text"))
    elif kind == "FT":
        obx(m, n, "FT", "18748-4^Diagnostic imaging study^LN",
            lambda s: s.set(5, rtf(w) if d.chance(0.6) else escaped_text(w), "free-text"))
    elif kind in ("CE", "CWE"):
        result = d.pick(["260373001^Detected^SCT", "260415000^Not detected^SCT"])
        obx(m, n, kind, "94500-6^SARS-CoV-2 RNA^LN", lambda s: s.set(5, m.keep(result, "code")))
    elif kind == "XPN":
        k = w.kin()
        obx(m, n, "XPN", "ECNAME^Emergency contact name^L", lambda s: s.set(5, w.name_parts(k)))
    elif kind == "XAD":
        obx(m, n, "XAD", "56799-0^Address^LN", lambda s: s.set(5, w.xad(p["addr"])))
    elif kind == "CX":
        obx(m, n, "CX", "PREVMRN^Previous medical record number^L",
            lambda s: s.set(5, w.cx(p["mrn"], "mrn", FACILITIES[p["fac"]][0], "MR")))
    elif kind in ("TN", "XTN"):
        obx(m, n, kind, "CBPHONE^Callback telephone^L", lambda s: s.set(5, w.xtn(p["addr"]["area"], p["cell"])))
    elif kind == "DT":
        obx(m, n, "DT", "21112-8^Birth date^LN", lambda s: s.set(5, w.date(p["dob"], birth=True)))
    elif kind in ("DTM", "TS"):
        obx(m, n, kind, "8665-2^Last menstrual period start date^LN", lambda s: s.set(5, w.stamp(w.recent_day())))
    elif kind == "RP":
        if d.chance(0.5):
            uid = f"1.2.840.113619.2.55.3.{d.digits(9)}.{d.digits(3)}.{d.digits(10)}.{d.digits(3)}"
            obx(m, n, "RP", "18748-4^Diagnostic imaging study^LN",
                lambda s: s.set(5, f"{m.plant(uid, 'other-id', comp=1)}^DICOM^Application^DICOM"))
        else:
            link = f"https://pacs.{p['portal'].split('.', 1)[1]}/viewer?mrn={p['mrn']}\\T\\study={d.digits(8)}"
            obx(m, n, "RP", "18748-4^Diagnostic imaging study^LN",
                lambda s: s.set(5, f"{m.plant(link, 'url', comp=1)}^WEB^TEXT^HTML"))
    elif kind == "ED":
        attachment_obx(m, w, n)
    else:
        age = m.year - int(p["dob"][:4])
        obx(m, n, "NM", "30525-0^Age^LN",
            lambda s: s.set(5, m.plant(str(age), "age>89", age=age, form="{}") if age > 89
                            else m.keep(str(age), "lab-value")),
            "a^year^UCUM")


def attachment_obx(m, w, n):
    """An ED value: a PDF or a PNG that names the patient, a photograph of a face or a fingerprint."""
    d, p = w.d, w.p
    x = d.u()
    ids = [(p["last"], "name", {}), (p["first"], "name", {}), (p["mrn"], "mrn", {})]
    if x < 0.4:
        dob_text = date_forms(p["dob"])["us"]
        data = pdf([f"Patient: {p['last']}, {p['first']}", f"MRN: {p['mrn']}", f"DOB: {dob_text}",
                    "Discharge instructions"])
        plants = ids + [(dob_text, "date", {"date": p["dob"], "form": "us"})]
        kind, code = "PDF", "18842-5^Discharge summary^LN"
    elif x < 0.7:
        data = png(d, 8, 8, lambda a, b: (a * 30, b * 30, 128), f"Patient {p['last']}^{p['first']} MRN {p['mrn']}")
        kind, code, plants = "PNG", "72170-4^Photographic image^LN", ids
    elif x < 0.9:
        data = face(d)
        kind, code, plants = "PNG", "72170-4^Photographic image^LN", [(b64(data), "photo", {})]
    else:
        data = fingerprint(d)
        kind, code, plants = "PNG", "BIOFP^Fingerprint image^L", [(b64(data), "biometric", {})]

    def value(s):
        for v, cat, extra in plants:
            m.plant(v, cat, loc="attachment", attach=kind.lower(), comp=5, **extra)
        # ED: source, type of data, subtype, encoding, data; HL7's codes or MIME names, as senders differ.
        kinds = (("AP", kind), ("application", "pdf")) if kind == "PDF" else (("IM", kind), ("image", "png"))
        of, sub = d.pick(kinds)
        s.set(5, f"^{of}^{sub}^Base64^{b64(data)}")
    obx(m, n, "ED", code, value)


def oru(m, w, ctrl):
    d, p = w.d, w.p
    msh(m, w, "LAB", "ORU^R01^ORU_R01", ctrl)
    pid(m, w, d.chance(0.4))
    if d.chance(0.6):
        pv1(m, w, "O")
    for g in range(1, 2 + d.below(2)):
        code, tests = d.pick(PANELS)
        placer, filler = f"ORD{d.digits(7)}", f"LAB{d.digits(7)}"
        m.seg("ORC").set(1, "RE").set(2, f"{placer}^EHR").set(3, f"{filler}^LAB").set(5, "CM").set(9, w.stamp())
        s = m.seg("OBR").set(1, str(g)).set(2, f"{placer}^EHR").set(3, f"{filler}^LAB").set(4, m.keep(code, "code"))
        s.set(7, w.stamp())
        if d.chance(0.6):
            s.set(13, w.sentences(1 + d.below(2)), "free-text")
        s.set(22, w.stamp()).set(25, "F")
        n = 0
        for t, lo, hi, unit, ref in tests[:3 + d.below(3)]:
            n += 1
            v = lo + (hi - lo) * d.u()
            val = f"{v:.1f}" if isinstance(lo, float) else str(int(v))
            obx(m, n, "NM", t, lambda s, val=val: s.set(5, m.keep(val, "lab-value")), unit,
                w=w if d.chance(0.5) else None).set(7, ref)
        if d.chance(0.2):  # a reading sent by the patient's implant, which names itself in OBX-18
            n += 1
            brand = p["implant"][0]
            obx(m, n, "NM", "8867-4^Heart rate^LN", lambda s: s.set(5, m.keep(str(55 + d.below(50)), "lab-value")),
                "/min").set(18, f"{m.plant(p['serial'], 'device', comp=1)}^{brand.upper().replace(' ', '')}")
        for _ in range(1 + d.below(3)):
            n += 1
            typed_obx(m, w, n)
        for k in range(1 + d.below(3)):
            nte(m, w, k + 1)


def mdm(m, w, ctrl):
    d, p = w.d, w.p
    msh(m, w, "TRANS", "MDM^T02^MDM_T02", ctrl)
    evn(m, w, "T02")
    pid(m, w, d.chance(0.5))
    pv1(m, w, "I")
    s = m.seg("TXA").set(1, "1").set(2, d.pick(["DS", "HP", "CN", "PN"])).set(3, "TX").set(4, w.stamp())
    s.set(6, w.stamp()).set(12, f"DOC{d.digits(8)}^{FACILITIES[p['fac']][0]}")
    day = w.recent_day()
    last = p["last"].split("-")[0]
    if d.chance(0.5):
        name = f"{m.plant(last, 'name', 'filename')}_{m.plant(p['first'], 'name', 'filename')}_" \
               f"{m.plant(p['mrn'], 'mrn', 'filename')}_{w.date(day, 'filename')}.rtf"
    else:
        name = f"{m.plant(last.lower(), 'name', 'filename')}-{m.plant(p['mrn'], 'mrn', 'filename')}-" \
               f"{w.date(day, 'filename', 'iso')}.pdf"
    s.set(16, name).set(17, "AU")
    for k in range(4 + d.below(9)):
        obx(m, k + 1, "TX", "11506-3^Progress note^LN", lambda s: s.set(5, w.sentences(1 + d.below(3)), "free-text"))


def siu(m, w, ctrl):
    d, p = w.d, w.p
    msh(m, w, "SCHED", "SIU^S12^SIU_S12", ctrl)
    day = w.recent_day()
    s = m.seg("SCH").set(1, m.plant("APT" + d.digits(8), "other-id", comp=1)).set(2, f"{d.digits(6)}^SCHED")
    s.set(6, "NEW^New appointment").set(7, f"FU^{w.sentences(1, 0.9)}", "free-text")
    s.set(8, "ROUTINE").set(9, "30").set(10, "min").set(11, f"^^30^{w.stamp(day)}")
    s.set(13, w.xtn(p["addr"]["area"], p["cell"])).set(25, "Booked")
    if d.chance(0.5):
        nte(m, w, 1)
    pid(m, w, d.chance(0.5))
    pv1(m, w, "O")
    m.seg("RGS").set(1, "1")
    m.seg("AIS").set(1, "1").set(3, m.keep(d.pick(CPT)[0] + "^Office visit^C4", "code")).set(4, w.stamp(day))
    m.seg("AIL").set(1, "1").set(3, f"CLIN^^^{m.keep(FACILITIES[p['fac']][0], 'facility')}").set(6, w.stamp(day))
    if d.chance(0.3):
        zpi(m, w)


def dft(m, w, ctrl):
    d = w.d
    msh(m, w, "BILL", "DFT^P03^DFT_P03", ctrl)
    evn(m, w, "P03")
    pid(m, w, d.chance(0.6))
    pv1(m, w, "O")
    for i in range(1 + d.below(4)):
        code, text = d.pick(CPT)
        s = m.seg("FT1").set(1, str(i + 1)).set(2, m.plant(d.digits(10), "account")).set(4, w.stamp(w.recent_day()))
        s.set(6, "CG").set(7, m.keep(f"{code}^{text}^CPT4", "code")).set(10, m.keep(str(1 + d.below(3)), "lab-value"))
        s.set(19, m.keep(d.pick(DIAGNOSES), "code")).set(25, m.keep(f"{code}^{text}^C4", "code"))
    if d.chance(0.4):
        gt1(m, w)
    if d.chance(0.4):
        nte(m, w, 1)


def vxu(m, w, ctrl):
    d, p = w.d, w.p
    msh(m, w, "IIS", "VXU^V04^VXU_V04", ctrl)
    pid(m, w, True)
    if p["kin"] and d.chance(0.6):
        nk1(m, w, 0, p["kin"][0])
    m.seg("ORC").set(1, "RE").set(3, f"IZ{d.digits(8)}^EHR")
    cvx, name, mvx, maker = d.pick(VACCINES)
    expiry = f"{m.year + 1}{1 + d.below(12):02d}{1 + d.below(28):02d}"
    s = m.seg("RXA").set(1, "0").set(2, "1").set(3, w.stamp()).set(5, m.keep(f"{cvx}^{name}^CVX", "code"))
    s.set(6, m.keep(d.pick(["0.5", "0.3", "1"]), "dose")).set(7, "mL^milliliter^UCUM")
    s.set(15, m.keep(d.pick(["U", "EL", "FH", "AC"]) + d.digits(4) + d.pick(["AA", "B", ""]), "lot-number"))
    s.set(16, m.keep(expiry, "lot-expiry")).set(17, m.keep(f"{mvx}^{maker}^MVX", "code")).set(20, "CP")
    m.seg("RXR").set(1, "C28161^Intramuscular^NCIT").set(2, "LD^Left Deltoid^HL70163")
    pub = f"20{19 + d.below(5)}{1 + d.below(12):02d}{1 + d.below(28):02d}"
    obx(m, 1, "DT", "29768-9^Date vaccine information statement published^LN",
        lambda s: s.set(5, m.keep(pub, "vis-date")))
    obx(m, 2, "DT", "29769-7^Date vaccine information statement presented^LN",
        lambda s: s.set(5, m.keep(m.stamp[:8], "vis-date")))
    if d.chance(0.5):
        nte(m, w, 1)


def words(*texts):
    return {x.lower() for t in texts for x in re.findall(r"[A-Za-z]+", t)}


# Names that are no word of the corpus's other text (a street, a city, a
# facility, a phrase), so that a name read in a field is the name.
VOCAB = words(*STREETS, *STREET_TYPES, *(" ".join(p[:2] + p[4:5]) for p in PLACES), *KEPT_FACILITIES, *FILLER,
              *TEMPLATES, *(" ".join(r[:3]) for r in KEPT), *(" ".join(i) for i in IMPLANTS),
              *(v[1] + " " + v[3] for v in VACCINES), *(c[1] for c in CPT),
              *(" ".join(r[1:]) for r in RELATION))
FAMILY = [n for n in LAST if n.lower() not in VOCAB]
GIVEN_F = [n for n in FIRST_F if n.lower() not in VOCAB]
GIVEN_M = [n for n in FIRST_M if n.lower() not in VOCAB]

KINDS = [("A01", 14), ("A04", 10), ("A08", 10), ("ORU", 30), ("MDM", 10), ("SIU", 10), ("DFT", 8), ("VXU", 8)]


def message(m, w, kind, ctrl):
    if kind in ("A01", "A04", "A08"):
        adt(m, w, kind, ctrl)
    else:
        {"ORU": oru, "MDM": mdm, "SIU": siu, "DFT": dft, "VXU": vxu}[kind](m, w, ctrl)


def pick_kind(d):
    x = d.below(sum(s for _, s in KINDS))
    for kind, share in KINDS:
        if x < share:
            return kind
        x -= share


def make_file(seed, i, pool):
    """The text of file i and its truth rows: one patient over time, or a batch."""
    d = Draw(stream(seed, "file", i))
    episode = d.chance(0.4)
    name = f"feed/{'episode' if episode else 'batch'}_{i:04d}.hl7"
    count = 3 + d.below(6) if episode else 2 + d.below(9)
    first = date(2024, 1, 1).toordinal() + d.below(600)
    pt = d.pick(pool)
    messages, rows = [], []
    named_before = []
    for k in range(count):
        if not episode:
            pt = d.pick(pool)
            named_before = []
        day = date.fromordinal(first + k * (1 + d.below(20)) if episode else first)
        stamp = day.strftime("%Y%m%d") + f"{d.below(24):02d}{d.below(60):02d}{d.below(60):02d}"
        m = Msg(name, k, stamp)
        kind = ("A04" if k == 0 else pick_kind(d)) if episode else pick_kind(d)
        # A relative named in an earlier message, in a message that has no NK1 of its own.
        w = Writer(m, d, pt, [] if kind in ("A01", "A04", "A08", "VXU") else named_before)
        message(m, w, kind, f"{i:04d}{k:03d}{d.digits(4)}")
        if any(seg.sid == "NK1" for seg in m.segs):
            named_before = list(pt["kin"])
        messages.append(m.render())
        rows += m.rows
    return name, "".join(messages), rows, count


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("out", help="output directory: feed/*.hl7 and truth.jsonl")
    ap.add_argument("--seed", default="1")
    ap.add_argument("--messages", type=int, default=2000)
    a = ap.parse_args()
    seed = f"redteam/{a.seed}"
    d = Draw(stream(seed, "world"))
    pool = [patient(d) for _ in range(max(50, a.messages // 4))]
    os.makedirs(os.path.join(a.out, "feed"), exist_ok=True)
    total, rows, i = 0, [], 0
    while total < a.messages:
        name, text, file_rows, count = make_file(seed, i, pool)
        with open(os.path.join(a.out, name), "wb") as f:
            f.write(text.encode())
        rows += file_rows
        total += count
        i += 1
    with open(os.path.join(a.out, "truth.jsonl"), "w") as f:
        for r in rows:
            f.write(json.dumps(r, ensure_ascii=False, sort_keys=True) + "\n")
    print(json.dumps({"files": i, "messages": total, "planted": sum(r["expect"] == "remove" for r in rows),
                      "kept": sum(r["expect"] == "keep" for r in rows)}))


if __name__ == "__main__":
    main()
