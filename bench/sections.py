"""Puts one section of bench/RESULTS.md in place, between its markers
(<!-- NAME:begin --> and <!-- NAME:end -->, which the section itself carries), or
appends it when the file has none yet; the scripts of `make bench` each own one.

    python3 bench/sections.py RESULTS_FILE NAME < SECTION
"""

import os
import sys


def put(results, name, section):
    """Writes `section` (with its markers) into the file `results`."""
    begin_mark, end_mark = f"<!-- {name}:begin -->", f"<!-- {name}:end -->"
    text = open(results).read() if os.path.exists(results) else "# Benchmark results\n"
    begin, end = text.find(begin_mark), text.find(end_mark)
    if begin >= 0 and end > begin:
        text = text[:begin] + section + text[end + len(end_mark + "\n"):]
    else:
        text = text.rstrip("\n") + "\n\n" + section
    with open(results, "w") as f:
        f.write(text)


if __name__ == "__main__":
    put(sys.argv[1], sys.argv[2], sys.stdin.read())
