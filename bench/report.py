#!/usr/bin/env python3
"""Turns the measurements of bench/run.sh into one table and bench/RESULTS.md.

Reads RESULTS_DIR/<run>.runs (one "wall_s peak_rss_kb cpu_s [user_s system_s]"
line per round),
RESULTS_DIR/meta.json (date, processors, commit, rounds, notes, sizes) and the
micro-benchmark JSON. MB is 10^6 bytes throughout.
"""

import json
import os
import statistics
import sys

# run name -> (label, corpus, floor run)
RUNS = [
    ("copy", "parallel copy of the tree (floor)", "tree", "copy"),
    ("j1", "nimbrel -j 1 -o", "tree", "copy"),
    ("j8", "nimbrel -j 8 -o", "tree", "copy"),
    ("jN", "nimbrel -j {n} -o", "tree", "copy"),
    ("jNreport", "nimbrel -j {n} -o -report", "tree", "copy"),
    ("inplace", "nimbrel -j {n} -i", "tree", "copy"),
    ("replace", "copy beside and rename over, every file (floor)", "tree", "copy"),
    ("bigcopy", "cp of the single file (floor)", "big", "bigcopy"),
    ("stdin", "nimbrel - < the single file", "big", "bigcopy"),
    ("file2x", "nimbrel - < the file twice over", "big2", "bigcopy"),
    ("pipe2x", "cat file file | nimbrel -", "big2", "bigcopy"),
]


def load_runs(d, name):
    path = os.path.join(d, name + ".runs")
    if not os.path.exists(path):
        return None
    rows = [line.split() for line in open(path) if line.strip()]
    split = all(len(r) >= 5 for r in rows)
    return (statistics.median(float(r[0]) for r in rows), max(int(r[1]) for r in rows),
            statistics.median(float(r[2]) for r in rows),
            statistics.median(float(r[3]) for r in rows) if split else None,
            statistics.median(float(r[4]) for r in rows) if split else None)


def micro_rate(path, name):
    if not os.path.exists(path):
        return None
    for b in json.load(open(path)).get("benchmarks", []):
        if b.get("name") == name and "bytes_per_second" in b:
            return b["bytes_per_second"] / 1e6
    return None


def micro_counter(path, name, counter):
    if not os.path.exists(path):
        return None
    for b in json.load(open(path)).get("benchmarks", []):
        if b.get("name", "").split("/")[0] == name and counter in b:
            return b[counter]
    return None


def main():
    d, out_md = sys.argv[1], sys.argv[2]
    meta = json.load(open(os.path.join(d, "meta.json")))
    big2 = {k: 2 * meta["big"][k] for k in ("bytes", "messages")}
    corpora = {"tree": meta["tree"], "big": meta["big"], "big2": big2}
    n = meta["processors"]
    med = {name: load_runs(d, name) for name, *_ in RUNS}

    head = ["run", "wall s", "MB/s", "messages/s", "x copy floor", "peak RSS MB", "CPU s"]
    rows = []
    for name, label, corpus, floor in RUNS:
        label = label.format(n=n)
        m = med[name]
        if m is None:
            rows.append([label, "n/a (" + meta.get("skipped", {}).get(name, "not run") + ")", "", "", "", "", ""])
            continue
        wall, rss, cpu = m[:3]
        c = corpora[corpus]
        scale = c["bytes"] / corpora["big"]["bytes"] if corpus == "big2" else 1  # its floor copies the file once
        ratio = f"{wall / (med[floor][0] * scale):.2f}" if med[floor] else ""
        rate = "" if name in (floor, "replace") else f"{c['messages'] / wall:,.0f}"
        rows.append([label, f"{wall:.2f}", f"{c['bytes'] / 1e6 / wall:.0f}", rate, ratio, f"{rss / 1024:.0f}",
                     f"{cpu:.1f}"])
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    fmt = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
    table = [fmt(head), "|" + "|".join("-" * (w + 2) for w in widths) + "|"] + [fmt(r) for r in rows]

    targets = []
    for prof, target in (("mixed", 250), ("adt", 200), ("oru", 200)):
        rate = micro_rate(os.path.join(d, "micro.json"), f"BM_process/{prof}")
        if rate is not None:
            targets.append(f"- `process`, one thread, {prof} in-memory corpus: {rate:.0f} MB/s "
                           f"(target at least {target} MB/s)")
    ratio = micro_counter(os.path.join(d, "micro.json"), "BM_allFieldsCost", "ratio")
    if ratio is not None:
        targets.append(f"- `-all-fields`, one thread, mixed in-memory corpus: {ratio:.2f}x the time of the default "
                       "(target at most 1.3x)")
    ratio = micro_counter(os.path.join(d, "micro.json"), "BM_reportCost", "ratio")
    if ratio is not None:
        targets.append(f"- `-report`, one thread, mixed in-memory corpus: {ratio:.3f}x the time without it "
                       "(target at most 1.05x)")
    if med["pipe2x"]:
        targets.append(f"- standard input over a pipe, one thread: {big2['bytes'] / 1e6 / med['pipe2x'][0]:.0f} MB/s "
                       "(target at least 200 MB/s)")
    if med["jN"] and med["copy"]:
        wall, _, cpu, user, system = med["jN"]
        line = f"- `-j {n} -o`: {wall / med['copy'][0]:.2f}x the parallel copy (target at most 1.5x)"
        if user is not None:
            line += (f"; its CPU time is {user:.1f} s user + {system:.1f} s system, so {n} processors need "
                     f"{cpu / n:.2f} s at the least ({cpu / n / med['copy'][0]:.2f}x the copy)")
        targets.append(line)
    if med["jN"] and med["jNreport"]:
        targets.append(f"- `-j {n} -o -report`: {med['jNreport'][0] / med['jN'][0]:.3f}x the time without `-report`, "
                       f"{med['jNreport'][2] / med['jN'][2]:.3f}x its CPU time (target at most 1.05x)")
    if med["inplace"] and med["copy"]:
        line = f"- `-j {n} -i`: {med['inplace'][0] / med['copy'][0]:.2f}x the parallel copy (target at most 3x)"
        if med["replace"]:
            line += (f", {med['inplace'][0] / med['replace'][0]:.2f}x a plain safe rewrite in place (each file "
                     f"copied beside itself and renamed over: {med['replace'][0] / med['copy'][0]:.2f}x the copy)")
        targets.append(line)
    if med["j8"] and med["j1"]:
        targets.append(f"- `-j 8` against `-j 1`: {med['j1'][0] / med['j8'][0]:.2f}x faster (target at least 6x)")
    t, b = corpora["tree"], corpora["big"]
    largest = t["largest"]
    if med["jN"]:
        limit = 64 * 2**20 + n * 3 * largest
        targets.append(f"- peak memory of `-j {n}`: {med['jN'][1] / 1024:.0f} MB, limit 64 MB + {n} x 3 x "
                       f"{largest / 1e3:.0f} KB = {limit / 2**20:.0f} MB")
    for name, how in (("stdin", "redirected file"), ("file2x", "redirected file"), ("pipe2x", "pipe")):
        if med[name]:
            size = corpora["big2" if name != "stdin" else "big"]["bytes"]
            targets.append(f"- peak memory of standard input, {how}, {size / 1e6:.0f} MB: "
                           f"{med[name][1] / 1024:.0f} MB (target at most 64 MB)")

    lines = [
        "# Benchmark results",
        "",
        f"Date: {meta['date']}. Processors: {n}. Commit: {meta['commit']}. "
        f"Median of {meta['rounds']} rounds, run alternately.",
        "",
        f"Tree: {t['files']:,} files in {meta['tree_dirs']} top directories, {t['bytes'] / 1e6:.0f} MB, "
        f"{t['messages']:,} messages, largest file {t['largest']:,} bytes. "
        f"Single file: {b['bytes'] / 1e6:.0f} MB, {b['messages']:,} messages. "
        "Both made by bench/gen_corpus.py (mixed profile). MB = 10^6 bytes; "
        "the copy floor for the tree is `ls | xargs -P N -I{} cp -r {} dest/` with N the worker count; "
        "the standard-input run is compared with a plain `cp` of the same file. "
        "Wall and CPU (user + system) are medians, peak RSS the largest of the rounds; "
        "the `-j 8` row is there for the scaling target; the copy-beside-and-rename row "
        "(bench/replace_tree.py, N processes) is the floor of a safe rewrite in place.",
        "",
    ] + table + ["", "Targets:", ""] + targets
    for note in meta.get("notes", []):
        lines += ["", note]
    lines += ["", "Micro-benchmarks: bench/micro.txt."]
    open(out_md, "w").write("\n".join(lines) + "\n")
    print("\n".join(table))
    print()
    print("\n".join(targets))


if __name__ == "__main__":
    main()
