#!/usr/bin/python3
"""The Python package's benchmarks, side by side with what they are measured
against, interleaved round by round (the machine is shared and drifts):

1. Deidentifier.process on one thread against the C++ process (bench's
   process_time) on the same bytes: the binding's overhead;
2. four Python threads on one Deidentifier against one thread doing the same
   four pieces in turn: the GIL is released; and the same for lists of small
   (about 1 KB) messages, one process() call per message against
   process_many() per list;
3. nimbrel.dask.deidentify_tree on a LocalCluster of 1, 2, 4 and 8
   single-threaded worker processes against `nimbrel -j N -o` on the same
   tree (the cluster is started before the clock starts).

Writes its section of bench/RESULTS.md (between the python markers).
usage: python.py BUILD_DIR DATA_DIR RESULTS_MD SALT ROUNDS COMMIT
"""

import concurrent.futures
import datetime
import logging
import os
import shutil
import statistics
import subprocess
import sys
import time

import sections  # bench/sections.py, beside this file

PIECE_MB = int(os.environ.get("PY_PIECE_MB", "2"))
SMALL_LISTS, SMALL_PER_LIST = 64, 1000  # lists of about 1 KB messages; long enough to time
WORKERS = [int(n) for n in os.environ.get("PY_WORKERS", "1,2,4,8").split(",")]


def say(text):
    print(f"bench/python: {text}", file=sys.stderr, flush=True)


def pieces(path, count, size):
    """`count` pieces of about `size` bytes of whole messages from `path`."""
    with open(path, "rb") as f:
        buf = f.read(count * size + (1 << 20))
    out, at = [], 0
    for _ in range(count):
        end = buf.find(b"\rMSH|", at + size)
        end = len(buf) if end < 0 else end + 1
        out.append(buf[at:end])
        at = end
    return out


def small_messages(path, count):
    """`count` single messages of 500 to 2,000 bytes from `path`, in its order."""
    with open(path, "rb") as f:
        buf = f.read(64 << 20)
    out = []
    for m in buf.split(b"\rMSH|")[1:]:
        m = b"MSH|" + m + b"\r"
        if 500 <= len(m) <= 2000:
            out.append(m)
            if len(out) == count:
                return out
    raise SystemExit(f"bench/python: {path} has fewer than {count} messages of 500 to 2,000 bytes")


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def timed_both(fn):
    """Wall and calling-thread CPU seconds of one call."""
    wall, cpu = time.perf_counter(), time.thread_time()
    fn()
    return time.perf_counter() - wall, time.thread_time() - cpu


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)


def main():
    """Worker processes import this file again: the work runs only as a script."""
    build, data, results, salt, rounds, commit = sys.argv[1:7]
    rounds = int(rounds)
    package = os.path.join(build, "python")
    sys.path.insert(0, package)
    os.environ["PYTHONPATH"] = package  # for the workers
    import distributed

    import nimbrel
    from nimbrel.dask import deidentify_tree

    # 1 and 2: in memory.
    four = pieces(os.path.join(data, "big.hl7"), 4, PIECE_MB << 20)
    one = four[0]
    one_path = os.path.join(data, "python-piece.hl7")
    with open(one_path, "wb") as f:
        f.write(one)
    d = nimbrel.Deidentifier(salt)
    messages = small_messages(os.path.join(data, "big.hl7"), SMALL_PER_LIST)
    lists = [messages] * SMALL_LISTS
    small_mb = SMALL_LISTS * sum(map(len, messages)) / 1e6
    small_calls = {"process() per message": lambda batch: [d.process(m) for m in batch],
                   "process_many() per list": d.process_many}
    small = {name: {"one": [], "four": []} for name in small_calls}
    cpp, py, serial, parallel, cpp_cpu, py_cpu = [], [], [], [], [], []
    pool = concurrent.futures.ThreadPoolExecutor(4)
    list(pool.map(d.process, four))  # warm the threads' engines
    for r in range(rounds):
        say(f"in memory, round {r + 1} of {rounds}")
        out = subprocess.run([os.path.join(build, "process_time"), one_path, salt, "3"], check=True,
                             capture_output=True, text=True).stdout
        rows = [tuple(map(float, line.split())) for line in out.splitlines() if line]
        cpp.append(min(w for w, _ in rows))
        cpp_cpu.append(min(c for _, c in rows))
        calls = [timed_both(lambda: d.process(one)) for _ in range(3)]
        py.append(min(w for w, _ in calls))
        py_cpu.append(min(c for _, c in calls))
        serial.append(timed(lambda: [d.process(p) for p in four]))
        parallel.append(timed(lambda: list(pool.map(d.process, four))))
        for name, fn in small_calls.items():
            small[name]["one"].append(timed(lambda: [fn(x) for x in lists]))
            small[name]["four"].append(timed(lambda: list(pool.map(fn, lists))))
    os.unlink(one_path)

    # 3: the tree.
    tree = os.path.join(data, "tree")
    out_dir = os.path.join(data, "python-out")
    binary = os.path.join(build, "nimbrel")
    tree_runs = {n: {"cli": [], "dask": []} for n in WORKERS}
    files = None
    for n in WORKERS:
        with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True, dashboard_address=":0",
                                      silence_logs=logging.ERROR) as cluster, distributed.Client(cluster) as client:
            for r in range(rounds):
                say(f"tree, {n} workers, round {r + 1} of {rounds}")
                fresh(out_dir)
                start = time.perf_counter()
                subprocess.run([binary, "-salt", salt, "-j", str(n), "-o", out_dir, tree], check=True,
                               capture_output=True)
                tree_runs[n]["cli"].append(time.perf_counter() - start)
                fresh(out_dir)
                start = time.perf_counter()
                summary = deidentify_tree(tree, out_dir, salt, client=client)
                tree_runs[n]["dask"].append(time.perf_counter() - start)
                if summary.errors:
                    raise SystemExit(f"bench/python: deidentify_tree: {summary.errors[:3]}")
                files = summary.files_ok
    fresh(out_dir)

    med = statistics.median
    mb = len(one) / 1e6
    overhead = med(py) / med(cpp) - 1
    overhead_cpu = med(py_cpu) / med(cpp_cpu) - 1
    speedup = med(serial) / med(parallel)
    lines = [
        "<!-- python:begin -->",
        "## Python package",
        "",
        f"Date: {datetime.date.today().isoformat()}. Processors: {os.cpu_count()}. Commit: {commit}. "
        f"`bench/python.py`, median of {rounds} rounds, run alternately. In memory: {mb:.0f} MB of whole messages "
        f"of the single file (best of 3 calls per round for the one-thread rows); four pieces of that size for the "
        f"thread rows. Tree: the bench tree ({files:,} files), each cluster started before its clock.",
        "",
        "| run | wall s | MB/s | CPU s |",
        "|---|---|---|---|",
        f"| C++ `deidentifier::process`, one thread | {med(cpp):.3f} | {mb / med(cpp):.0f} | {med(cpp_cpu):.3f} |",
        f"| Python `Deidentifier.process`, one thread | {med(py):.3f} | {mb / med(py):.0f} | {med(py_cpu):.3f} |",
        f"| Python, four pieces on one thread | {med(serial):.3f} | {4 * mb / med(serial):.0f} | |",
        f"| Python, four pieces on four threads | {med(parallel):.3f} | {4 * mb / med(parallel):.0f} | |",
    ]
    for name, runs in small.items():
        for threads, key in (("one thread", "one"), ("four threads", "four")):
            lines.append(f"| Python, {SMALL_LISTS} lists of {SMALL_PER_LIST} messages of about 1 KB, {name}, "
                         f"{threads} | {med(runs[key]):.3f} | {small_mb / med(runs[key]):.0f} | |")
    lines += [
        "",
        "| workers | `nimbrel -j N -o` s | `deidentify_tree` s | ratio |",
        "|---|---|---|---|",
    ]
    for n in WORKERS:
        c, k = med(tree_runs[n]["cli"]), med(tree_runs[n]["dask"])
        lines.append(f"| {n} | {c:.2f} | {k:.2f} | {k / c:.2f} |")
    top = WORKERS[-1]
    lines += [
        "",
        "Targets:",
        "",
        f"- binding overhead, one thread: {overhead * 100:+.1f}% in wall time, {overhead_cpu * 100:+.1f}% in the "
        "calling thread's CPU time (target at most 5%)",
        f"- four threads against one, {mb:.0f} MB pieces: {speedup:.2f}x (target at least 3.5x)",
        *[f"- four threads against one, 1 KB messages, {name}: "
          f"{med(runs['one']) / med(runs['four']):.2f}x" + (" (target at least 3x)" if "many" in name else "")
          for name, runs in small.items()],
        f"- `deidentify_tree` at {top} workers: {med(tree_runs[top]['dask']) / med(tree_runs[top]['cli']):.2f}x "
        f"`nimbrel -j {top} -o` (target within 1.5x)",
        "<!-- python:end -->",
    ]
    section = "\n".join(lines) + "\n"
    sections.put(results, "python", section)
    sys.stdout.write(section)


if __name__ == "__main__":
    main()
