#!/usr/bin/env python3
"""The floor of rewriting a tree in place safely: every file is copied to a new
file beside it and renamed over itself, as `cp f .f.tmp && mv .f.tmp f` would
do, by N processes with one top directory at a time each.

usage: replace_tree.py DIR N
"""

import os
import sys
from multiprocessing import Pool


def replace_below(top):
    for root, _, files in os.walk(top):
        for name in files:
            path = os.path.join(root, name)
            tmp = os.path.join(root, "." + name + ".tmp")
            with open(path, "rb") as f:
                data = f.read()
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            os.write(fd, data)
            os.close(fd)
            os.rename(tmp, path)


def main():
    root, n = sys.argv[1], int(sys.argv[2])
    tops = sorted(os.path.join(root, d) for d in os.listdir(root))
    with Pool(n) as pool:
        pool.map(replace_below, tops, chunksize=1)


if __name__ == "__main__":
    main()
