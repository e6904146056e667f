#!/usr/bin/env python3
"""Deterministic generator of realistic HL7 v2 corpora for the benchmarks.

Two shapes:
  gen_corpus.py tree DIR --mb 300 --files 100000 [--dirs 100]
      a tree DIR/dNNN/sNN/mNNNNNNN.hl7 (some .txt and .msg) of about that size;
  gen_corpus.py file PATH --mb 1024
      one file of about that size.

Messages: ADT^A01/A08 (PID with PID-3 repetitions, PID-18, SSN, birth date,
address, phones, e-mail; PD1, NK1, PV1, GT1, IN1, IN2), ORU^R01 (ORC, OBR, OBX,
NTE, with free text that repeats names and identifiers in several letter
cases), ORM^O01 (ORC, OBR) and MDM^T02 (TXA, OBX text). Patients come from a
pool and recur with Zipf-like frequency, as in a real feed. Files mostly end
their lines with CR, some with CR LF or LF; some hold several messages.

Every file (and every chunk of the single file) draws from its own random
stream keyed by the seed and its index, so the output is byte-identical on
every run, whatever --jobs is. A JSON summary (files, bytes, messages,
segments, largest file) goes to standard output.
"""

import argparse
import bisect
import hashlib
import json
import math
import os
import random
import sys
from datetime import date, timedelta
from multiprocessing import Pool

LAST = """SMITH JOHNSON WILLIAMS BROWN JONES GARCIA MILLER DAVIS RODRIGUEZ MARTINEZ
HERNANDEZ LOPEZ GONZALEZ WILSON ANDERSON THOMAS TAYLOR MOORE JACKSON MARTIN LEE PEREZ
THOMPSON WHITE HARRIS SANCHEZ CLARK RAMIREZ LEWIS ROBINSON WALKER YOUNG ALLEN KING
WRIGHT SCOTT TORRES NGUYEN HILL FLORES GREEN ADAMS NELSON BAKER HALL RIVERA CAMPBELL
MITCHELL CARTER ROBERTS OKAFOR NAKAMURA FERREIRA KOWALSKI OLSEN PATEL SHAH KIM PARK
CHEN WANG LI ZHANG SINGH KUMAR COHEN SCHMIDT WAGNER BECKER HOFFMANN MURPHY KELLY
SULLIVAN OBRIEN BYRNE ROSSI RUSSO ESPOSITO BIANCHI DUBOIS MOREAU LAURENT FISCHER
WEBER MEYER SCHULZ NOVAK HORVATH NAGY IVANOV PETROV SOKOLOV ALI HASSAN IBRAHIM
MENSAH OWUSU ADEYEMI TANAKA SATO SUZUKI WATANABE YAMAMOTO HOWARD WARD COX DIAZ
RICHARDSON WOOD WATSON BROOKS BENNETT GRAY JAMES REYES CRUZ HUGHES PRICE MYERS LONG
FOSTER SANDERS ROSS MORALES POWELL JENKINS PERRY RUSSELL BUTLER BARNES FISHER HENDERSON
COLEMAN SIMMONS PATTERSON JORDAN REYNOLDS HAMILTON GRAHAM WALLACE WEST COLE HAYES
BRYANT GIBSON ELLIS STEVENS MURRAY FORD MARSHALL OWENS MCDONALD HARRISON""".split()
LAST_UTF8 = ["MÜLLER", "GARCÍA", "NÚÑEZ", "JOSÉ-ÁLVAREZ", "BJÖRK", "ØSTERGÅRD", "ŁUKASZEWSKI", "DVOŘÁK"]
FIRST_F = """MARY PATRICIA JENNIFER LINDA ELIZABETH BARBARA SUSAN JESSICA SARAH KAREN LISA
NANCY BETTY MARGARET SANDRA ASHLEY KIMBERLY EMILY DONNA MICHELLE CAROL AMANDA MELISSA
DEBORAH STEPHANIE REBECCA SHARON LAURA CYNTHIA AMY ANGELA HELEN ANNA BRENDA PAMELA
NICOLE EMMA SAMANTHA KATHERINE CHRISTINE AMARA EMI YUKI PRIYA FATIMA AISHA OLIVIA SOFIA
ISABELLA MIA CHLOE GRACE ZOE LUCIA ELENA MARTA INGRID ASTRID""".split()
FIRST_M = """JAMES ROBERT JOHN MICHAEL DAVID WILLIAM RICHARD JOSEPH THOMAS CHARLES
CHRISTOPHER DANIEL MATTHEW ANTHONY MARK DONALD STEVEN PAUL ANDREW JOSHUA KENNETH KEVIN
BRIAN GEORGE TIMOTHY RONALD EDWARD JASON JEFFREY RYAN JACOB GARY NICHOLAS ERIC JONATHAN
STEPHEN LARRY JUSTIN SCOTT BRANDON LUCAS KENJI RAJ OMAR AHMED KWAME CHIDI LIAM NOAH
ETHAN MATEO DIEGO HUGO FELIX OSCAR LARS ERIK PIOTR""".split()
FIRST_UTF8 = ["JOSÉ", "RENÉE", "ZOË", "SØREN", "ÅSA", "MAŁGORZATA", "FRANÇOIS", "NOÉMIE"]
STREETS = """Main Oak Pine Maple Cedar Elm Washington Lake Hill Park Walnut Spruce Ridge Church
Mill Willow Linden Sunset Highland Lincoln Jefferson Madison Franklin Chestnut Meadow
Forest River Valley Spring Summit Prospect Broad Market Union Center Grove Orchard
Cherry Birch Harbor""".split()
STREET_TYPES = ["St", "Ave", "Rd", "Dr", "Ln", "Ct", "Blvd", "Way", "Pl", "Ter"]
CITIES = [("Dayton", "OH", "454"), ("Columbus", "OH", "432"), ("Springfield", "IL", "627"),
          ("Madison", "WI", "537"), ("Austin", "TX", "787"), ("Portland", "OR", "972"),
          ("Raleigh", "NC", "276"), ("Denver", "CO", "802"), ("Boise", "ID", "837"),
          ("Albany", "NY", "122"), ("Tucson", "AZ", "857"), ("Omaha", "NE", "681"),
          ("Richmond", "VA", "232"), ("Mobile", "AL", "366"), ("Fresno", "CA", "937"),
          ("Lowell", "MA", "018"), ("Tacoma", "WA", "984"), ("Toledo", "OH", "436")]
MAIL_HOSTS = ["mailhost.net", "example.com", "inbox.org", "webmail.net", "post.example.org"]
FACILITIES = [("GH", "GENERAL HOSPITAL"), ("SMC", "ST MARY MEDICAL CENTER"),
              ("UCH", "UNIVERSITY CLINIC"), ("RMH", "RIVERSIDE MEMORIAL"), ("NCL", "NORTH COUNTY LAB")]
PAYERS = [("BCBS01", "BLUE PLAN OF OHIO", "PO Box 1800^^Columbus^OH^43215"),
          ("AET02", "AETNA HEALTH", "151 Farmington Ave^^Hartford^CT^06156"),
          ("UHC03", "UNITED HEALTHCARE", "PO Box 740800^^Atlanta^GA^30374"),
          ("MCR00", "MEDICARE PART A", "7500 Security Blvd^^Baltimore^MD^21244"),
          ("CIG04", "CIGNA", "PO Box 188061^^Chattanooga^TN^37422"),
          ("HUM05", "HUMANA", "PO Box 14601^^Lexington^KY^40512")]
RELATIONS = [("SPO", "Spouse"), ("MTH", "Mother"), ("FTH", "Father"), ("CHD", "Child"),
             ("SIB", "Sibling"), ("GRD", "Guardian"), ("FND", "Friend")]
PANELS = [
    ("24331-1^Lipid panel^LN", [("2093-3^Cholesterol total^LN", 120, 280, "mg/dL", "<200"),
                                ("2571-8^Triglyceride^LN", 50, 400, "mg/dL", "<150"),
                                ("2085-9^HDL Cholesterol^LN", 25, 90, "mg/dL", ">40"),
                                ("13457-7^LDL Cholesterol calc^LN", 50, 200, "mg/dL", "<100")]),
    ("58410-2^CBC panel^LN", [("6690-2^WBC^LN", 3.0, 15.0, "10*3/uL", "4.0-11.0"),
                              ("789-8^RBC^LN", 3.5, 6.0, "10*6/uL", "4.2-5.9"),
                              ("718-7^Hemoglobin^LN", 9.0, 18.0, "g/dL", "13.5-17.5"),
                              ("4544-3^Hematocrit^LN", 30, 55, "%", "41-53"),
                              ("787-2^MCV^LN", 75, 105, "fL", "80-100"),
                              ("777-3^Platelets^LN", 100, 450, "10*3/uL", "150-400")]),
    ("51990-0^Basic metabolic panel^LN", [("2345-7^Glucose^LN", 60, 250, "mg/dL", "70-99"),
                                          ("3094-0^BUN^LN", 5, 40, "mg/dL", "7-20"),
                                          ("2160-0^Creatinine^LN", 0.5, 2.5, "mg/dL", "0.6-1.3"),
                                          ("2951-2^Sodium^LN", 128, 150, "mmol/L", "135-145"),
                                          ("2823-3^Potassium^LN", 3.0, 5.8, "mmol/L", "3.5-5.1"),
                                          ("2075-0^Chloride^LN", 95, 110, "mmol/L", "98-107"),
                                          ("2028-9^CO2^LN", 18, 32, "mmol/L", "22-29"),
                                          ("17861-6^Calcium^LN", 8.0, 11.0, "mg/dL", "8.5-10.2")]),
    ("4548-4^Hemoglobin A1c^LN", [("4548-4^Hemoglobin A1c^LN", 4.5, 11.0, "%", "<5.7")]),
    ("3016-3^TSH^LN", [("3016-3^TSH^LN", 0.2, 8.0, "mIU/L", "0.4-4.0")]),
]
FILLER = [
    "Specimen received in good condition.", "Results reviewed and verified.",
    "No acute distress noted on examination.", "Continue current medication regimen.",
    "Recommend repeat testing in three months.", "Fasting status confirmed at collection.",
    "Hemolysis index within acceptable limits.", "Follow up with primary care as scheduled.",
    "Patient tolerated the procedure well.", "Vital signs stable throughout the visit.",
    "Denies chest pain, shortness of breath or palpitations.", "Plan discussed and agreed.",
    "Allergies reviewed; no changes since last visit.", "Lungs clear to auscultation bilaterally.",
    "Heart regular rate and rhythm, no murmurs.", "Abdomen soft, non-tender, non-distended.",
]
DIAGNOSES = ["E11.9^Type 2 diabetes mellitus^I10", "I10^Essential hypertension^I10",
             "J18.9^Pneumonia, unspecified^I10", "E78.5^Hyperlipidemia^I10",
             "N39.0^Urinary tract infection^I10", "M54.5^Low back pain^I10"]
ALLERGENS = ["PCN^Penicillin", "SUL^Sulfa drugs", "LTX^Latex", "PNT^Peanuts", "IOD^Iodine"]
DOC_TYPES = ["DS^Discharge summary", "HP^History and physical", "CN^Consultation note",
             "PN^Progress note", "OP^Operative report"]
PROFILES = {  # message type -> share, per corpus profile
    "mixed": [("A01", 25), ("A08", 15), ("ORU", 40), ("ORM", 12), ("MDM", 8)],
    "adt": [("A01", 50), ("A08", 35), ("ORU", 10), ("ORM", 5)],
    "oru": [("ORU", 85), ("A08", 10), ("MDM", 5)],
}
POOL_PATIENTS = 4000
POOL_PROVIDERS = 300
ZIPF_S = 1.05
BASE_DAY = date(2023, 1, 1).toordinal()


def stream(*parts):
    """A random stream keyed by its parts; only random() is drawn from it, whose
    output is fixed across Python versions for a given integer seed."""
    h = hashlib.sha256("/".join(str(p) for p in parts).encode()).digest()
    return random.Random(int.from_bytes(h[:8], "big"))


class Draw:
    def __init__(self, r):
        self.u = r.random

    def below(self, n):
        return int(self.u() * n)

    def pick(self, seq):
        return seq[int(self.u() * len(seq))]

    def chance(self, p):
        return self.u() < p

    def digits(self, n):
        return "".join("0123456789"[int(self.u() * 10)] for _ in range(n))

    def letters(self, n):
        return "".join("ABCDEFGHIJKLMNOPQRSTUVWXYZ"[int(self.u() * 26)] for _ in range(n))

    def day(self, first_year, last_year):
        lo = date(first_year, 1, 1).toordinal()
        hi = date(last_year, 12, 31).toordinal()
        return date.fromordinal(lo + self.below(hi - lo + 1)).strftime("%Y%m%d")

    def stamp(self):
        d = date.fromordinal(BASE_DAY + self.below(730)).strftime("%Y%m%d")
        s = self.below(86400)
        t = f"{d}{s // 3600:02d}{s // 60 % 60:02d}{s % 60:02d}"
        return t + "-0500" if self.chance(0.2) else t


def person_name(d):
    female = d.chance(0.5)
    last = d.pick(LAST_UTF8) if d.chance(0.04) else d.pick(LAST)
    if d.chance(0.03):
        first = d.pick(FIRST_UTF8)
    else:
        first = d.pick(FIRST_F if female else FIRST_M)
    middle = d.pick("ABCDEFGHJKLMNPRSTW") if d.chance(0.6) else ""
    return {"last": last, "first": first, "middle": middle, "sex": "F" if female else "M"}


def make_address(d):
    city, state, zip3 = d.pick(CITIES)
    return {"street": f"{100 + d.below(9800)} {d.pick(STREETS)} {d.pick(STREET_TYPES)}",
            "apt": f"Apt {1 + d.below(40)}{d.pick('ABCD')}" if d.chance(0.3) else "",
            "city": city, "state": state,
            "zip": zip3 + d.digits(2) + ("-" + d.digits(4) if d.chance(0.15) else "")}


def make_patient(d, i):
    p = person_name(d)
    p["mrn"] = str(1000000 + i * 7919 % 8999999)
    p["ssn"] = f"{d.digits(3)}-{d.digits(2)}-{d.digits(4)}" if d.chance(0.9) else d.digits(9)
    p["dob"] = d.day(1930, 2022)
    p["addr"] = make_address(d)
    p["area"] = d.digits(3)
    p["home"] = d.digits(7)
    p["work"] = d.digits(7) if d.chance(0.4) else ""
    p["email"] = (f"{p['first'].lower()}.{p['last'].lower()}{d.below(100)}@{d.pick(MAIL_HOSTS)}"
                  if d.chance(0.5) and p["first"].isascii() and p["last"].isascii() else "")
    p["member"] = d.letters(3) + d.digits(9)
    p["old_mrn"] = d.digits(6) if d.chance(0.2) else ""
    p["maiden"] = d.pick(LAST) if d.chance(0.5) else ""
    p["dl"] = d.digits(8) if d.chance(0.4) else ""
    p["birthplace"] = d.pick(CITIES)[0] if d.chance(0.3) else ""
    p["fac"] = d.below(len(FACILITIES))
    kin = person_name(d)
    kin["rel"] = d.pick(RELATIONS)
    kin["addr"] = p["addr"] if d.chance(0.7) else make_address(d)
    kin["phone"] = d.digits(7)
    kin["dob"] = d.day(1930, 2005)
    kin["ssn"] = f"{d.digits(3)}-{d.digits(2)}-{d.digits(4)}"
    p["kin"] = kin
    p["payer"] = d.below(len(PAYERS))
    p["policy"] = "POL" + d.digits(7)
    p["group"] = "GRP" + d.digits(5)
    p["employee"] = "EMP" + d.digits(5)
    p["self_insured"] = d.chance(0.6)
    return p


class World:
    """The patients and providers of a feed, and the Zipf weights of the patients."""

    def __init__(self, seed):
        d = Draw(stream(seed, "world"))
        self.patients = [make_patient(d, i) for i in range(POOL_PATIENTS)]
        self.providers = []
        for i in range(POOL_PROVIDERS):
            n = person_name(d)
            self.providers.append(f"{1000 + i * 37}^{n['last']}^{n['first']}^{n['middle']}^^DR^MD")
        total, self.cum = 0.0, []
        for k in range(POOL_PATIENTS):
            total += 1.0 / (k + 1) ** ZIPF_S
            self.cum.append(total)

    def patient(self, d):
        return self.patients[min(bisect.bisect_left(self.cum, d.u() * self.cum[-1]), POOL_PATIENTS - 1)]


def cased(d, s):
    """A name as feeds write it: mostly capitals, sometimes capitalised words."""
    return s if d.chance(0.75) else s.title()


def xpn(d, n):
    c = cased
    name = f"{c(d, n['last'])}^{c(d, n['first'])}"
    if n["sex"] == "F" and d.chance(0.1):
        return f"{name}^{n['middle']}^^MS"
    return f"{name}^{n['middle']}" if n["middle"] else name


def xad(a, kind="H"):
    return f"{a['street']}^{a['apt']}^{a['city']}^{a['state']}^{a['zip']}^USA^{kind}"


def xtn(d, area, local, use="PRN"):
    if d.chance(0.5):
        return f"({area}){local[:3]}-{local[3:]}^{use}^PH"
    return f"^{use}^PH^^1^{area}^{local}"


def pid(d, p, full):
    fac = FACILITIES[p["fac"]][0]
    ids = [f"{p['mrn']}^^^{fac}^MR"]
    if full:
        if d.chance(0.5):
            ids.append(f"{p['ssn']}^^^SSA^SS")
        if d.chance(0.4):
            ids.append(f"{p['member']}^^^{PAYERS[p['payer']][0]}^MB")
        if p["old_mrn"]:
            ids.append(f"{p['old_mrn']}^^^OLD{fac}^PI")
    phones = [xtn(d, p["area"], p["home"])]
    if p["email"] and full:
        phones.append(f"^NET^Internet^{p['email']}")
    work = xtn(d, p["area"], p["work"], "WPN") if p["work"] and full else ""
    acct = f"ACCT{p['mrn'][-5:]}{d.digits(2)}^^^{fac}^AN"
    f = ["PID", "1", "", "~".join(ids), "", xpn(d, p), cased(d, p["maiden"]), p["dob"], p["sex"], "",
         d.pick(["2106-3", "2054-5", "2028-9", ""]), xad(p["addr"]), "", "~".join(phones), work,
         "EN" if full else "", d.pick(["M", "S", "D", "W"]) if full else "", "", acct, p["ssn"]]
    if full:
        f += [f"{p['addr']['state']}{p['dl']}^{p['addr']['state']}^20290101" if p["dl"] else "", "",
              d.pick(["N", "H", ""]), p["birthplace"]]
    return "|".join(f)


def msh(d, w, p, kind, ctrl):
    fac = FACILITIES[p["fac"]][1]
    types = {"A01": ("ADT", "ADT^A01^ADT_A01"), "A08": ("ADT", "ADT^A08^ADT_A01"),
             "ORU": ("LAB", "ORU^R01^ORU_R01"), "ORM": ("EHR", "ORM^O01^ORM_O01"),
             "MDM": ("TRANS", "MDM^T02^MDM_T02")}
    app, mtype = types[kind]
    return f"MSH|^~\\&|{app}|{fac}|RECEIVER|{fac}|{d.stamp()}||{mtype}|{ctrl}|P|2.5.1"


def pv1(d, w, p, cls="I"):
    visit = f"V{p['mrn'][-4:]}{d.digits(5)}"
    f = ["PV1", "1", cls, f"{d.pick(['3W', '4E', 'ICU', 'ER', 'CLIN'])}^{d.digits(3)}^A^{FACILITIES[p['fac']][1]}",
         "", "", "", d.pick(w.providers), d.pick(w.providers) if d.chance(0.5) else "",
         d.pick(w.providers) if d.chance(0.3) else "", "MED", "", "", "", "1", "", "",
         d.pick(w.providers), "IN", visit]
    if d.chance(0.3):
        f += [""] * 24 + [d.stamp(), "", "", "", "", "", "", "", "", "", "", f"ALT{d.digits(6)}"]
    return "|".join(f)


def mention(d, p):
    """A sentence of free text that names the patient or repeats an identifier."""
    first, last, mrn = p["first"], p["last"], p["mrn"]
    kin = p["kin"]
    forms = [
        lambda: f"Patient {first.title()} {last.title()} (MRN {mrn}) seen for follow-up.",
        lambda: f"Pt {last}, {first} DOB {p['dob'][4:6]}/{p['dob'][6:]}/{p['dob'][:4]}, MRN: {mrn}.",
        lambda: f"{first.lower()} {last.lower()} reports feeling better since last visit.",
        lambda: f"Discussed results with {kin['first'].title()} {kin['last'].title()} ({kin['rel'][1].lower()}) by phone.",
        lambda: f"SSN {p['ssn']} verified at registration.",
        lambda: f"Called {last.title()} at home, left message to return call.",
        lambda: f"Reviewed with {last} by phone; chart {mrn} updated.",
        lambda: f"Mr./Ms. {last.title()} asked for a copy of the report.",
    ]
    return d.pick(forms)()


def free_text(d, p, n, phi=0.5):
    return " ".join(mention(d, p) if d.chance(phi) else d.pick(FILLER) for _ in range(n))


def nk1(d, p):
    k = p["kin"]
    return f"NK1|1|{xpn(d, k)}|{k['rel'][0]}^{k['rel'][1]}|{xad(k['addr'])}|{xtn(d, p['area'], k['phone'])}"


def gt1_in(d, p):
    k = p["kin"]
    g = p if p["self_insured"] else k
    rel = "SEL" if p["self_insured"] else k["rel"][0]
    payer = PAYERS[p["payer"]]
    gt1 = (f"GT1|1|G{p['mrn']}|{xpn(d, g)}||{xad(g['addr'])}|{xtn(d, p['area'], p['home'])}||"
           f"{g['dob']}|{g['sex']}||{rel}|{g['ssn']}")
    in1 = (f"IN1|1|{payer[0]}^{payer[1].title()}|{60000 + p['payer']}|{payer[1]}|{payer[2]}||||"
           f"{p['group']}|||||||{xpn(d, g)}|{rel}|{g['dob']}|{xad(g['addr'])}|||||||||||||||||"
           f"{p['policy']}")
    in2 = f"IN2|{p['employee']}|{g['ssn']}"
    return [gt1, in1, in2]


def adt(d, w, p, kind, ctrl):
    segs = [msh(d, w, p, kind, ctrl), f"EVN|{kind}|{d.stamp()}", pid(d, p, True)]
    if d.chance(0.6):
        segs.append(f"PD1|||{FACILITIES[p['fac']][1]}^^{1000 + p['fac']}|{d.pick(w.providers)}")
    segs.append(nk1(d, p))
    segs.append(pv1(d, w, p, "I" if kind == "A01" else d.pick(["I", "O", "E"])))
    if d.chance(0.4):
        segs.append(f"OBX|1|NM|8302-2^Body height^LN||{150 + d.below(50)}|cm|||||F")
        segs.append(f"OBX|2|NM|29463-7^Body weight^LN||{45 + d.below(80)}|kg|||||F")
    if d.chance(0.5):
        segs.append(f"AL1|1|DA|{d.pick(ALLERGENS)}|MO|RASH")
    if d.chance(0.6):
        segs.append(f"DG1|1||{d.pick(DIAGNOSES)}||{d.stamp()}|A")
    if kind == "A01" or d.chance(0.3):
        segs += gt1_in(d, p)
    return segs


def oru(d, w, p, ctrl):
    segs = [msh(d, w, p, "ORU", ctrl), pid(d, p, d.chance(0.3))]
    if d.chance(0.6):
        segs.append(pv1(d, w, p, "O"))
    for g in range(1, 2 + (d.below(3) == 0) + (d.below(6) == 0)):
        code, tests = d.pick(PANELS)
        placer, filler = f"ORD{d.digits(6)}", f"LAB{d.digits(6)}"
        doc = d.pick(w.providers)
        collected = d.stamp()
        segs.append(f"ORC|RE|{placer}^EHR|{filler}^LAB||CM||||{collected}|||{doc}")
        segs.append(f"OBR|{g}|{placer}^EHR|{filler}^LAB|{code}|||{collected}|||||"
                    f"{free_text(d, p, 1 + d.below(2), 0.7)}|||{doc}||||||{d.stamp()}|||F")
        n = 0
        for t, lo, hi, unit, ref in tests:
            n += 1
            v = lo + (hi - lo) * d.u()
            val = f"{v:.1f}" if isinstance(lo, float) else str(int(v))
            flag = d.pick(["", "", "", "H", "L"])
            segs.append(f"OBX|{n}|NM|{t}||{val}|{unit}|{ref}|{flag}|||F|||{collected}")
        if d.chance(0.6):
            n += 1
            text = free_text(d, p, 2 + d.below(4)).replace(". ", ".\\.br\\", d.below(2))
            segs.append(f"OBX|{n}|TX|8251-1^Comment^LN||{text}||||||F")
        for k in range(d.below(3)):
            segs.append(f"NTE|{k + 1}|L|{free_text(d, p, 1 + d.below(3))}")
    return segs


def orm(d, w, p, ctrl):
    code = d.pick(PANELS)[0]
    placer = f"ORD{d.digits(6)}"
    doc = d.pick(w.providers)
    segs = [msh(d, w, p, "ORM", ctrl), pid(d, p, d.chance(0.5)), pv1(d, w, p, "O"),
            f"ORC|NW|{placer}^EHR|||SC||^^^{d.stamp()}^^R||{d.stamp()}|{d.pick(w.providers)}||{doc}",
            f"OBR|1|{placer}^EHR||{code}|||{d.stamp()}|||||{free_text(d, p, 1, 0.6)}|||{doc}"]
    if d.chance(0.6):
        segs.append(f"DG1|1||{d.pick(DIAGNOSES)}||{d.stamp()}|W")
    if d.chance(0.4):
        segs.append(f"NTE|1|P|{free_text(d, p, 1 + d.below(2))}")
    return segs


def mdm(d, w, p, ctrl):
    t = d.stamp()
    segs = [msh(d, w, p, "MDM", ctrl), f"EVN|T02|{t}", pid(d, p, d.chance(0.5)), pv1(d, w, p, "I"),
            f"TXA|1|{d.pick(DOC_TYPES)}|TX|{t}|{d.pick(w.providers)}||{t}|||{d.pick(w.providers)}||"
            f"DOC{d.digits(8)}^{FACILITIES[p['fac']][0]}|{'DOC' + d.digits(8) if d.chance(0.3) else ''}|||||AU"]
    for k in range(5 + d.below(16)):
        segs.append(f"OBX|{k + 1}|TX|11506-3^Progress note^LN|{k + 1}|{free_text(d, p, 1 + d.below(3), 0.35)}||||||F")
    return segs


class Feed:
    def __init__(self, seed, profile):
        self.world = World(seed)
        shares = PROFILES[profile]
        self.types = [t for t, _ in shares]
        total, self.cum = 0, []
        for _, s in shares:
            total += s
            self.cum.append(total)

    def message(self, d, ctrl):
        w = self.world
        p = w.patient(d)
        t = self.types[bisect.bisect_right(self.cum, d.u() * self.cum[-1])]
        if t in ("A01", "A08"):
            return adt(d, w, p, t, ctrl)
        return {"ORU": oru, "ORM": orm, "MDM": mdm}[t](d, w, p, ctrl)


def mean_message_bytes(feed, seed):
    d = Draw(stream(seed, "calibrate"))
    segs = [feed.message(d, "CAL") for _ in range(400)]
    return sum(sum(len(s.encode()) + 1 for s in m) for m in segs) / len(segs)


_feed = None


def init_worker(seed, profile):
    global _feed
    _feed = Feed(seed, profile)


def render(messages, eol):
    return "".join(eol.join(m) + eol for m in messages).encode()


def make_file(seed, i, per_file):
    """The bytes of file i, its extension and its message and segment counts."""
    d = Draw(stream(seed, "file", i))
    q = 1.0 / max(per_file, 1.0)  # geometric message count with mean per_file
    count = 1 if q >= 1.0 else 1 + int(math.log(1.0 - d.u()) / math.log(1.0 - q))
    msgs = [_feed.message(d, f"M{i:07d}{k:03d}") for k in range(count)]
    x = d.u()
    eol = "\r" if x < 0.85 else ("\r\n" if x < 0.95 else "\n")
    x = d.u()
    ext = ".hl7" if x < 0.9 else (".txt" if x < 0.97 else ".msg")
    return render(msgs, eol), ext, len(msgs), sum(len(m) for m in msgs)


def write_dir(args):
    seed, out, first, last, per_file, dirs_name = args
    stats = [0, 0, 0, 0, 0]  # files, bytes, messages, segments, largest
    for i in range(first, last):
        data, ext, nm, ns = make_file(seed, i, per_file)
        path = os.path.join(out, dirs_name, f"s{(i - first) // 100:02d}", f"m{i:07d}{ext}")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        stats = [stats[0] + 1, stats[1] + len(data), stats[2] + nm, stats[3] + ns, max(stats[4], len(data))]
    return stats


def make_chunk(args):
    seed, k, size = args
    d = Draw(stream(seed, "chunk", k))
    parts, n, nm, ns = [], 0, 0, 0
    while n < size:
        m = _feed.message(d, f"B{k:06d}{nm:05d}")
        b = render([m], "\r")
        parts.append(b)
        n, nm, ns = n + len(b), nm + 1, ns + len(m)
    return b"".join(parts), nm, ns


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("shape", choices=["tree", "file"])
    ap.add_argument("out", help="output directory (tree) or file (file)")
    ap.add_argument("--mb", type=float, required=True, help="total size in MB (10^6 bytes)")
    ap.add_argument("--files", type=int, default=1000, help="number of files (tree)")
    ap.add_argument("--dirs", type=int, default=10, help="number of top directories (tree)")
    ap.add_argument("--profile", choices=sorted(PROFILES), default="mixed")
    ap.add_argument("--seed", default="nimbrel-bench-1")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    a = ap.parse_args()
    seed = f"{a.seed}/{a.profile}"
    total = int(a.mb * 1e6)
    feed = Feed(seed, a.profile)
    with Pool(a.jobs, initializer=init_worker, initargs=(seed, a.profile)) as pool:
        if a.shape == "tree":
            dirs = max(1, min(a.dirs, a.files))
            per_file = total / a.files / mean_message_bytes(feed, seed)
            bounds = [a.files * k // dirs for k in range(dirs + 1)]
            tasks = [(seed, a.out, bounds[k], bounds[k + 1], per_file, f"d{k:03d}") for k in range(dirs)]
            st = [0, 0, 0, 0, 0]
            for s in pool.imap_unordered(write_dir, tasks):
                st = [st[0] + s[0], st[1] + s[1], st[2] + s[2], st[3] + s[3], max(st[4], s[4])]
        else:
            chunk = 4_000_000
            sizes = [min(chunk, total - k * chunk) for k in range((total + chunk - 1) // chunk)]
            st = [1, 0, 0, 0, 0]
            parent = os.path.dirname(a.out)
            if parent:
                os.makedirs(parent, exist_ok=True)
            with open(a.out, "wb") as f:
                for data, nm, ns in pool.imap(make_chunk, [(seed, k, s) for k, s in enumerate(sizes)]):
                    f.write(data)
                    st = [1, st[1] + len(data), st[2] + nm, st[3] + ns, 0]
            st[4] = st[1]
    json.dump(dict(zip(["files", "bytes", "messages", "segments", "largest"], st)), sys.stdout)
    print()


if __name__ == "__main__":
    main()
