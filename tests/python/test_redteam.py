"""The red-team corpus (bench/redteam): the generator's truth agrees with its
files, the scorer sees a value removed, a kept value damaged and a segment
lost, and it scores the real binary with the structure intact. Today's
survival figures are not asserted: they move with every detector."""

import base64
import json
import pathlib
import shutil
import subprocess
import sys

import pytest

REDTEAM = pathlib.Path(__file__).resolve().parents[2] / "bench" / "redteam"
sys.path.insert(0, str(REDTEAM))
import score as scorer  # noqa: E402
from truth import CATEGORIES, KEEP_KINDS, LOCATIONS  # noqa: E402


def generate(out, seed="7", messages=60):
    subprocess.run([sys.executable, str(REDTEAM / "generate.py"), str(out), "--seed", seed,
                    "--messages", str(messages)], check=True, stdout=subprocess.DEVNULL)
    return out


def score(corpus, *args):
    """The scorer's JSON and its exit status."""
    out = corpus.parent / f"{corpus.name}-score.json"
    done = subprocess.run([sys.executable, str(REDTEAM / "score.py"), "--corpus", str(corpus), "--json", str(out),
                           *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert done.returncode in (0, 1), done.stderr.decode()
    return json.loads(out.read_text()), done.returncode


def tree(root):
    return {p.relative_to(root): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    return generate(tmp_path_factory.mktemp("redteam") / "corpus", messages=200)


def truth(corpus):
    return [json.loads(line) for line in (corpus / "truth.jsonl").read_text(encoding="utf-8").splitlines()]


def test_self_check_reads_every_planted_value(corpus):
    res, status = score(corpus, "--self-check")
    assert status == 0
    assert list(res["categories"]) == CATEGORIES and list(res["locations"]) == LOCATIONS
    assert all(v["planted"] > 0 for v in res["categories"].values()), res["categories"]
    assert all(v["planted"] > 0 for v in res["locations"].values()), res["locations"]
    assert set(res["keep"]) == set(KEEP_KINDS)
    o = res["overall"]
    assert o["survived"] == o["planted"] > 1000 and o["damaged"] == 0
    assert res["structure"]["ok"]


def test_generator_is_deterministic_for_a_seed(corpus, tmp_path):
    again = generate(tmp_path / "again", messages=200)
    assert tree(again) == tree(corpus)
    other = generate(tmp_path / "other", seed="8", messages=200)
    assert tree(other) != tree(corpus)


def test_truth_rows_name_real_places(corpus):
    for r in truth(corpus):
        assert r["expect"] in ("remove", "keep")
        assert (r["cat"] in CATEGORIES) if r["expect"] == "remove" else (r["keep"] in KEEP_KINDS)
        assert r["loc"] in LOCATIONS and r["value"], r
        assert r["loc"] != "z-segment" or r["seg"].startswith("Z"), r


def first_row(rows, **want):
    return next(r for r in rows if all(r.get(k) == v for k, v in want.items()))


def replace_in_message(path, msg, old, new):
    """Replaces every `old` by `new` in message `msg` of the file."""
    data = path.read_bytes()
    starts = [i for i in range(len(data)) if data.startswith(b"MSH|", i) and (i == 0 or data[i - 1:i] in b"\r\n")]
    begin, end = starts[msg], starts[msg + 1] if msg + 1 < len(starts) else len(data)
    part = data[begin:end]
    assert old in part
    path.write_bytes(data[:begin] + part.replace(old, new) + data[end:])


def test_scorer_sees_removal_damage_and_lost_segments(corpus, tmp_path):
    rows = truth(corpus)
    out = tmp_path / "out"
    shutil.copytree(corpus / "feed", out)
    ssn = first_row(rows, cat="ssn", loc="structured", seg="PID")
    lot = first_row(rows, keep="lot-expiry")
    for r, new in ((ssn, b"999-99-0000"), (lot, b"2025")):
        replace_in_message(out / pathlib.Path(r["file"]).name, r["msg"], r["value"].encode(), new)
    # A name written in other capitals still survives; in its place a fake does not.
    name = first_row(rows, cat="name", loc="free-text", shape="plain")
    replace_in_message(out / pathlib.Path(name["file"]).name, name["msg"], name["value"].encode(),
                       name["value"].swapcase().encode())
    victim = out / pathlib.Path(rows[-1]["file"]).name
    lines = victim.read_bytes().split(b"\r")
    victim.write_bytes(b"\r".join(line for line in lines if not line.startswith(b"PV1")))

    res, status = score(corpus, "--output", str(out))
    assert status == 0
    survivors = {(r["file"], r["msg"], r["seg_index"], r["field"], r["value"]) for r in res["survivors"]}
    key = lambda r: (r["file"], r["msg"], r["seg_index"], r["field"], r["value"])  # noqa: E731
    assert key(ssn) not in survivors
    assert key(name) in survivors
    assert key(lot) in {key(r) for r in res["damaged"]}
    assert not res["structure"]["ok"] and "PV1" in res["structure"]["first_faults"][0]


def row(value, cat, loc="free-text", shape="plain", **extra):
    return dict(value=value, cat=cat, loc=loc, shape=shape, expect="remove", **extra)


PDF = base64.b64encode(b"%PDF-1.4 BT (Patient: OKAFOR, AMARA) Tj (MRN: 0012345) Tj ET").decode()

# (planted row, output text, survives): the reading rules of score.py.
SURVIVAL = [
    (row("Okafor", "name"), b"Seen with OKAFOR today", True),  # any letter case
    (row("Okafor", "name"), b"Seen at Okaforville", False),  # a word, not a part of one
    (row("okafor", "name", shape="glued"), b"user okafora signed", True),
    (row("(419)756-7863", "phone", "structured"), b"4197567863", True),  # its digit string
    (row("(419)756-7863", "phone", "structured"), b"41975678630", False),
    (row("E123456", "other-id"), b"id E1234567", False),
    (row("03/14/2024", "date", date="20240314"), b"seen March 14, 2024", True),  # the day in any form
    (row("03/14/2024", "date", date="20240314"), b"seen 202403141230", True),
    (row("03/14/2024", "date", date="20240314"), b"seen 2024", False),
    (row("92 yo", "age>89", form="{} yo", age=92), b"a 97 yo man", True),  # a number of 90 or more
    (row("92 yo", "age>89", form="{} yo", age=92), b"a 90+ yo man", False),  # the one category allowed
    (row("95", "age>89", "structured", form="{}", age=95), b"91", True),
    (row("95", "age>89", "structured", form="{}", age=95), b"90", False),  # a number field's "90 or older"
    (row("1930", "age>89", "structured", form="birth-year", msg_year=2024), b"1931", True),
    (row("1930", "age>89", "structured", form="birth-year", msg_year=2024), b"1934", False),  # 2024 - 90
    (row("0012345", "mrn", "attachment"), f"^AP^PDF^Base64^{PDF}".encode(), True),  # inside the decoded file
    (row("OKAFOR", "name", "attachment"), f"^AP^PDF^Base64^{PDF}".encode(), True),
    (row("0012345", "mrn", "attachment"), b"^AP^PDF^Base64^" + PDF.encode()[:-12] + b"AAAAAAAAAAAA", False),
]


@pytest.mark.parametrize("planted,text,expected", SURVIVAL)
def test_survival_rules(planted, text, expected):
    assert scorer.survives(planted, text) is expected


def test_scores_the_real_binary(binary, corpus):
    runs, status = score(corpus, "--nimbrel", str(binary), "--flags", "", "--flags", "-profile safe-harbor",
                         "--examples", "1", "--fields", "5")
    assert status == 0 and len(runs) == 2
    default, profile = runs
    for res in runs:
        assert res["structure"]["ok"], res["structure"]
        assert list(res["categories"]) == CATEGORIES
        assert res["overall"]["survived"] < res["overall"]["planted"]
    assert default["overall"]["survived"] > 0  # the default run leaves dates, cities, free text
    # The profile removes what the default run leaves (dates, cities), never less.
    assert profile["overall"]["survived"] < default["overall"]["survived"]
    assert profile["categories"]["date"]["survived"] < default["categories"]["date"]["survived"]
