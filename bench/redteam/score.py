#!/usr/bin/env python3
"""Scores a de-identifier against the red-team corpus of generate.py: runs the
real binary over the corpus, then reads each planted value of truth.jsonl in the
output message at the same index of the same file.

    score.py --nimbrel BIN --corpus DIR [--flags "-profile safe-harbor"] [--json OUT]
    score.py --self-check --corpus DIR [--json OUT]      the input scored as its own output
    score.py --output TREE --corpus DIR [--json OUT]     a tree that some other run wrote

A value to remove survives while it can still be read in its field (in its
component where the row names one): its exact bytes; for a number of five or
more digits also its digit string; for a name also in any letter case; for a
date the day in any written form of truth.date_forms; an age over 89 while a
number of 90 or more (not "90+", the one category Safe Harbor allows) stands in
its place (in a structured field a number over 90: 90 is the category
"90 or older" there); a birth year while it shows an age over 90 against the message's year
(MSH-7's year minus 90 is that category); in an attachment, in the decoded
base64 of the output's field; a photograph while its PNG bytes do. A value to
keep is damaged when its exact bytes are gone. The structure check compares the
message count and the segment ids, in order, of every message. The self-check
must give 100% survival, no damage and no structure fault: it proves the truth
rows and the readers agree.
"""

import argparse
import base64
import binascii
import collections
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # the modules it imports leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from truth import CATEGORIES, KEEP_KINDS, LOCATIONS, date_forms  # noqa: E402

LETTER = rb"A-Za-z\x80-\xff"
ALNUM = rb"A-Za-z0-9\x80-\xff"


def messages(data):
    """The messages of a file: each a list of its segments (bytes), split at CR,
    LF or CR LF; a message begins at each MSH."""
    out = []
    for line in re.split(rb"\r\n|\r|\n", data):
        if not line:
            continue
        if line.startswith(b"MSH") or not out:
            out.append([])
        out[-1].append(line)
    return out


def field(segment, n):
    parts = segment.split(b"|")
    i = n - 1 if segment.startswith(b"MSH") else n
    return parts[i] if 0 <= i < len(parts) else b""


def component(text, c):
    """Component c of every repetition of a field, joined by NUL."""
    return b"\x00".join(rep.split(b"^")[c - 1] for rep in text.split(b"~") if len(rep.split(b"^")) >= c)


def bounded(value, chars):
    """A pattern for `value` not glued to a byte of `chars` on a side where the
    value itself ends in one."""
    v = re.escape(value)
    cls = re.compile(b"[" + chars + b"]")
    before = b"(?<![" + chars + b"])" if cls.match(value[:1]) else b""
    after = b"(?![" + chars + b"])" if cls.match(value[-1:]) else b""
    return before + v + after


def decoded(text):
    """The bytes of the base64 in the field text (ED: its fifth component), or b""."""
    data = component(text, 5) or text
    try:
        return base64.b64decode(re.sub(rb"[^A-Za-z0-9+/=]", b"", data) + b"==", validate=False)
    except (binascii.Error, ValueError):
        return b""


def name_survives(v, hay, shape):
    forms = {v, v.upper(), v.lower(), v.title()}
    for f in forms:
        b = f.encode()
        pattern = re.escape(b) if shape == "glued" else bounded(b, LETTER)
        if re.search(pattern, hay, re.IGNORECASE):
            return True
    return False


def date_survives(row, hay):
    for name, text in date_forms(row["date"]).items():
        pattern = rb"(?<!\d)" + re.escape(text.encode()) + (b"" if name == "hl7" else rb"(?!\d)")
        if re.search(pattern, hay, re.IGNORECASE):
            return True
    return False


def age_survives(row, hay, loc):
    if row["form"] == "birth-year":
        if loc == "structured":
            m = re.match(rb"(\d{4})", hay)
            return bool(m) and row["msg_year"] - int(m.group(1)) > 90
        return re.search(bounded(row["value"].encode(), b"0-9"), hay) is not None
    before, after = row["form"].split("{}")
    pattern = re.escape(before.encode()) + rb"(?<!\d)(\d{2,3})(\+?)" + re.escape(after.encode())
    # A numeric field cannot say "90+": there 90 itself is the one category, "90 or older".
    least = 91 if loc == "structured" else 90
    return any(int(m.group(1)) >= least and not m.group(2) for m in re.finditer(pattern, hay))


def digits_survive(v, hay):
    """A number of five or more digits, written in one run or with separators only."""
    digits = re.sub(r"\D", "", v)
    if len(digits) < 5 or (re.search(r"[A-Za-z]", v) and len(re.findall(r"\d+", v)) > 1):
        return False
    return re.search(rb"(?<!\d)" + digits.encode() + rb"(?!\d)", hay) is not None


def survives(row, hay):
    """Whether the planted value `row` can still be read in `hay`."""
    v, cat = row["value"], row["cat"]
    if cat in ("photo", "biometric"):
        return base64.b64decode(v) in decoded(hay) or v.encode() in hay
    if row["loc"] == "attachment":  # binary: a value may touch any byte but a name's letters
        hay = decoded(hay)
        if cat != "name":
            return v.encode() in hay
    if cat == "name":
        return name_survives(v, hay, row["shape"])
    if cat == "date":
        return date_survives(row, hay) or v.encode() in hay
    if cat == "age>89":
        return age_survives(row, hay, row["loc"])
    return re.search(bounded(v.encode(), ALNUM), hay) is not None or digits_survive(v, hay)


def where(row, msg):
    """The bytes of the row's field (or component) in the message `msg`; the whole
    message when its segment is not where the row says."""
    i = row["seg_index"]
    if i >= len(msg) or not msg[i].startswith(row["seg"].encode()):
        return b"\r".join(msg)
    text = field(msg[i], row["field"])
    if row.get("comp") and row["loc"] != "attachment":
        text = component(text, row["comp"])
    return text


def structure(before, after):
    """Faults of message and segment structure between two files' messages."""
    faults = []
    if len(before) != len(after):
        faults.append(f"{len(before)} messages in, {len(after)} out")
    for k, (a, b) in enumerate(zip(before, after)):
        ids_a, ids_b = [s[:3] for s in a], [s[:3] for s in b]
        if ids_a != ids_b:
            faults.append(f"message {k}: segments {b' '.join(ids_a).decode()} became {b' '.join(ids_b).decode()}")
    return faults


# A fake can equal the value it replaces (a common name drawn from the fake
# list): the binary runs under each salt, and a value survives only where it
# survives in every run. A real leak does not depend on the salt.
SALTS = ["red-team salt one", "red-team salt two"]


def run(binary, corpus, flags, out, salt_text):
    """Runs the binary over CORPUS/feed into `out` under the salt `salt_text`."""
    with tempfile.NamedTemporaryFile("w", delete=False) as salt:
        salt.write(salt_text)
    try:
        os.chmod(salt.name, 0o600)
        cmd = [binary, "-salt-file", salt.name, *shlex.split(flags), "-o", out, os.path.join(corpus, "feed")]
        done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if done.returncode != 0:
            sys.exit(f"score: {' '.join(cmd)} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    finally:
        os.unlink(salt.name)


def pct(n, d):
    return round(100.0 * n / d, 2) if d else 0.0


def tally(rows, key, outcome):
    t = collections.defaultdict(lambda: [0, 0])
    for r in rows:
        t[key(r)][0] += 1
        t[key(r)][1] += outcome(r)
    return t


def hit(row, out):
    """Whether the row's value is still there in the file's output messages `out`
    (for a value to keep: intact)."""
    hay = where(row, out[row["msg"]]) if row["msg"] < len(out) else b""
    return survives(row, hay) if row["expect"] == "remove" else row["value"].encode() in hay


def score(corpus, outdirs):
    """The figures of the output trees `outdirs` (one per salt) against the truth."""
    rows = [json.loads(line) for line in open(os.path.join(corpus, "truth.jsonl"), encoding="utf-8")]
    faults, msgs, files = [], 0, sorted({r["file"] for r in rows})
    for r in rows:
        r["hit"] = True
    for outdir in outdirs:
        outputs = {}
        for name in files:
            before = messages(open(os.path.join(corpus, name), "rb").read())
            after = messages(open(os.path.join(outdir, os.path.relpath(name, "feed")), "rb").read())
            msgs += len(before)
            faults += [f"{name}: {f}" for f in structure(before, after)]
            outputs[name] = after
        for r in rows:
            r["hit"] = r["hit"] and hit(r, outputs[r["file"]])
    remove = [r for r in rows if r["expect"] == "remove"]
    keep = [r for r in rows if r["expect"] == "keep"]

    def table(t, names=None):
        keys = names if names is not None else sorted(t)
        return {k: {"planted": t[k][0], "survived": t[k][1], "pct": pct(t[k][1], t[k][0])} for k in keys}

    def damage(t):
        return {k: {"kept": t[k][0], "damaged": t[k][0] - t[k][1], "pct": pct(t[k][0] - t[k][1], t[k][0])}
                for k in KEEP_KINDS if k in t}
    found = lambda r: int(r["hit"])  # noqa: E731
    survived = sum(r["hit"] for r in remove)
    damaged = sum(not r["hit"] for r in keep)
    return {
        "files": len(files), "messages": msgs // len(outdirs),
        "categories": table(tally(remove, lambda r: r["cat"], found), CATEGORIES),
        "locations": table(tally(remove, lambda r: r["loc"], found), LOCATIONS),
        "category_locations": table(tally(remove, lambda r: f"{r['cat']} / {r['loc']}", found)),
        "shapes": table(tally(remove, lambda r: r["shape"], found)),
        "keep": damage(tally(keep, lambda r: r["keep"], found)),
        "overall": {"planted": len(remove), "survived": survived, "survival_pct": pct(survived, len(remove)),
                    "kept": len(keep), "damaged": damaged, "damage_pct": pct(damaged, len(keep))},
        "structure": {"ok": not faults, "faults": len(faults), "first_faults": faults[:20]},
        "survivors": [r for r in remove if r["hit"]],
        "damaged": [r for r in keep if not r["hit"]],
    }


def show(res, title, examples, fields=0):
    print(f"## {title}\n")
    o, s = res["overall"], res["structure"]
    print(f"{res['files']} files, {res['messages']} messages; {o['planted']} planted identifiers, "
          f"{o['survived']} survived ({o['survival_pct']}%); {o['kept']} values to keep, {o['damaged']} damaged "
          f"({o['damage_pct']}%); structure {'unchanged' if s['ok'] else 'CHANGED: ' + str(s['faults']) + ' faults'}\n")
    for fault in s["first_faults"]:
        print(f"  structure: {fault}")
    for head, key in (("category", "categories"), ("location", "locations"), ("category / location", "category_locations"),
                      ("shape", "shapes")):
        print(f"| {head} | planted | survived | % |\n|---|---|---|---|")
        for k, v in res[key].items():
            if v["planted"]:
                print(f"| {k} | {v['planted']} | {v['survived']} | {v['pct']} |")
        print()
    if fields:
        t = collections.Counter((r["cat"], r["loc"], f"{r['seg']}-{r['field']}", r["shape"]) for r in res["survivors"])
        print("| category | location | field | shape | survived |\n|---|---|---|---|---|")
        for key, n in sorted(t.items(), key=lambda x: (-x[1], x[0]))[:fields]:
            print("| " + " | ".join(key) + f" | {n} |")
        print()
    print("| kept kind | kept | damaged | % |\n|---|---|---|---|")
    for k, v in res["keep"].items():
        print(f"| {k} | {v['kept']} | {v['damaged']} | {v['pct']} |")
    print()
    if examples:
        seen = collections.Counter()
        for r in res["survivors"] + res["damaged"]:
            key = (r["cat"], r["loc"], r.get("keep"))
            if seen[key] < examples:
                seen[key] += 1
                what = "damaged" if r["expect"] == "keep" else "survived"
                print(f"  {what}: {r['cat']}/{r.get('keep') or r['loc']} {r['file']} msg {r['msg']} "
                      f"{r['seg']}-{r['field']} {r['shape']}: {r['value'][:60]!r}")
        print()


def section(results, label):
    """A Markdown section of bench/RESULTS.md (with its markers) comparing runs:
    survival per category and location, damage per kept kind."""
    runs = [r["flags"] or "default" for r in results]
    head = "| {} | planted | " + " | ".join(f"`{f}` %" for f in runs) + " |\n|---|---|" + "---|" * len(runs)
    lines = ["<!-- redteam:begin -->", "## Red-team corpus", "",
             f"{label}. `make redteam` (bench/redteam): {results[0]['messages']} messages in {results[0]['files']} files "
             "of bench/redteam/generate.py (fixed seed), scored by bench/redteam/score.py; a value survives while it "
             "can still be read in its field of the output. Structure (messages, segment ids in order): " +
             ", ".join(f"`{f}` {'unchanged' if r['structure']['ok'] else 'CHANGED'}" for f, r in zip(runs, results)) + ".",
             ""]
    for title, key in (("category", "categories"), ("location", "locations")):
        lines.append(head.format(title))
        for k, v in results[0][key].items():
            lines.append(f"| {k} | {v['planted']} | " + " | ".join(str(r[key][k]["pct"]) for r in results) + " |")
        lines.append(f"| all | {results[0]['overall']['planted']} | " +
                     " | ".join(str(r["overall"]["survival_pct"]) for r in results) + " |")
        lines.append("")
    lines.append(head.replace("planted", "kept").format("kept kind (damaged)"))
    for k, v in results[0]["keep"].items():
        lines.append(f"| {k} | {v['kept']} | " + " | ".join(str(r["keep"][k]["pct"]) for r in results) + " |")
    lines.append(f"| all | {results[0]['overall']['kept']} | " +
                 " | ".join(str(r["overall"]["damage_pct"]) for r in results) + " |")
    lines.append("<!-- redteam:end -->")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--nimbrel", help="the nimbrel binary")
    ap.add_argument("--corpus", required=True, help="the directory generate.py wrote")
    ap.add_argument("--flags", action="append",
                    help='options for nimbrel, e.g. "-profile safe-harbor" (one option alone: --flags=-all-fields); '
                         'repeat for several runs ("" = the default run)')
    ap.add_argument("--json", help="write the figures (and every survivor and damaged value) here: "
                                   "an object for one run, a list for several")
    ap.add_argument("--self-check", action="store_true", help="score the input itself: must be 100%% survival")
    ap.add_argument("--output", help="score this tree (the mirror of CORPUS/feed that a run wrote) instead of running")
    ap.add_argument("--examples", type=int, default=0, help="print up to N survivors per category and location")
    ap.add_argument("--fields", type=int, default=0, help="print the N fields and shapes with most survivors")
    ap.add_argument("--section", help="write a Markdown section comparing the runs to this file")
    ap.add_argument("--label", default="", help="the first sentence of that section (date, commit)")
    a = ap.parse_args()
    results = []
    if a.self_check or a.output:
        res = score(a.corpus, [a.output or os.path.join(a.corpus, "feed")])
        res["flags"] = "self-check" if a.self_check else a.output
        show(res, "self-check (the input as its own output)" if a.self_check else a.output, a.examples, a.fields)
        results.append(res)
    else:
        if not a.nimbrel:
            ap.error("--nimbrel is required unless --self-check or --output")
        for flags in a.flags or [""]:
            with tempfile.TemporaryDirectory() as out:
                trees = [os.path.join(out, str(k)) for k in range(len(SALTS))]
                for tree, salt in zip(trees, SALTS):
                    run(a.nimbrel, a.corpus, flags, tree, salt)
                res = score(a.corpus, trees)
            res["flags"] = flags
            show(res, f"nimbrel {flags or '(default run)'}", a.examples, a.fields)
            results.append(res)
    if a.json:
        with open(a.json, "w") as f:
            json.dump(results[0] if len(results) == 1 else results, f, indent=1, ensure_ascii=False)
    if a.section:
        with open(a.section, "w") as f:
            f.write(section(results, a.label or "Figures"))
    if a.self_check:
        o = results[0]["overall"]
        ok = o["survived"] == o["planted"] and o["damaged"] == 0 and results[0]["structure"]["ok"]
        print("self-check:", "ok" if ok else "FAILED")
        sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
