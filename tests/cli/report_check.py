"""Checks a nimbrel run report against doc/report.schema.json with a real validator
(Debian's python3-jsonschema), and, given the tree the run walked, that the report
names every segment and field the files hold and counts the files the walk passed
over by extension, as worked out here from the files themselves. The keys of
every object the schema lists come in the order the schema lists them, the order
nimbrel has always written them in; free_text.patterns counts exactly the
categories of rules.pattern_categories, in their order.

usage: report_check.py SCHEMA REPORT [TREE EXTENSIONS]"""
import json
import os
import sys

import jsonschema

BOM = b"\xef\xbb\xbf"


def lead(line):
    """The line without its leading run of control bytes, spaces and byte-order marks."""
    i = 0
    while i < len(line):
        if line[i] <= 0x20:
            i += 1
        elif line[i:i + 3] == BOM:
            i += 3
        else:
            break
    return line[i:]


def separator(b):
    return 0x21 <= b <= 0x7E and not (chr(b).isalnum() or b == ord("_"))


def id_byte(b):
    return ord("A") <= b <= ord("Z") or ord("0") <= b <= ord("9")


def lines(data):
    return data.replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n")


def fields_of(path, found, ids):
    fs = ord("|")
    for raw in lines(open(path, "rb").read()):
        line = lead(raw).rstrip(bytes(range(0x20)))
        if len(line) < 4 or not (ord("A") <= line[0] <= ord("Z")) or not all(map(id_byte, line[1:3])):
            continue
        if line[:3] == b"MSH" and separator(line[3]):
            fs = line[3]
            pieces = line.split(bytes([fs]))
            found.add("MSH-1")
            first = 2  # MSH-1 is the separator itself
        elif line[3] == fs:
            pieces = line.split(bytes([fs]))
            first = 1
        else:
            continue  # a continuation of the segment before it
        name = line[:3].decode()
        ids.add(name)
        for n, piece in enumerate(pieces[1:], start=first):
            if piece:
                found.add(f"{name}-{n}")


def out_of_order(node, value, where=""):
    """Where the keys of `value` and the objects in it leave the order of `node`'s properties."""
    props = node.get("properties")
    if not isinstance(value, dict) or not props:
        return []
    order = list(props)
    keys = [k for k in value if k in props]
    found = [] if keys == sorted(keys, key=order.index) else [f"keys of {where or 'the report'} out of order: {keys}"]
    for k in keys:
        found += out_of_order(props[k], value[k], f"{where}/{k}")
    return found


def uncounted_categories(report):
    """Where free_text.patterns leaves the categories of rules.pattern_categories."""
    named, counted = report["rules"]["pattern_categories"], list(report["free_text"]["patterns"])
    if named == counted:
        return []
    return [f"free_text.patterns counts {counted}, rules.pattern_categories names {named}"]


def main():
    schema = json.load(open(sys.argv[1]))
    report = json.load(open(sys.argv[2]))
    jsonschema.Draft202012Validator.check_schema(schema)
    jsonschema.Draft202012Validator(schema).validate(report)
    problems = out_of_order(schema, report) + uncounted_categories(report)
    if len(sys.argv) < 4 or problems:
        for p in problems:
            print(p)
        return 1 if problems else 0
    tree, exts = sys.argv[3], {e.strip().lower() for e in sys.argv[4].split(",") if e.strip()}
    found, ids, skipped = set(), set(), {}
    for root, dirs, files in os.walk(tree):
        for f in files:
            ext = f[f.rfind("."):].lower() if "." in f else ""
            if ext in exts:
                fields_of(os.path.join(root, f), found, ids)
            else:
                skipped[ext] = skipped.get(ext, 0) + 1
    named = set(report["fields"]) | set(report["unlisted"]["fields"])
    for f in sorted(found - named):
        problems.append(f"field {f} is in the files but not in the report")
    for s in sorted(ids - set(report["segment_counts"])):
        problems.append(f"segment {s} is in the files but not in the report")
    if skipped != report["files"]["skipped_by_extension"]:
        problems.append(f"skipped by extension: files {skipped}, report {report['files']['skipped_by_extension']}")
    for p in problems:
        print(p)
    print(f"{len(found)} segment-fields and {len(ids)} segment ids in the files")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
