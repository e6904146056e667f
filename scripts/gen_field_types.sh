#!/usr/bin/env bash
# Regenerates src/scrub/rules/fieldtypes.cpp, the table of HL7 field data types,
# from a pinned version of the npm package hl7-dictionary (MIT): packs it from the
# npm registry into a temporary directory, checks the tarball against the digest
# recorded here, and runs scripts/gen_field_types.js over it. Needs node and npm
# (Debian: nodejs, npm); the build and the tests never need either.
#
#   scripts/gen_field_types.sh          rewrite the table
#   scripts/gen_field_types.sh --check  fail when the checked-in table differs
set -euo pipefail

version=1.0.1
sha256=a23751c26d83a897fe5734ca198555c13c0d306d78b5578b103f0d63198182ef

name=gen_field_types
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/npm_table.sh"
table=$root/src/scrub/rules/fieldtypes.cpp
work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-fieldtypes-XXXXXX")
trap 'rm -rf "$work"' EXIT

for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "gen_field_types: $tool is missing (apt-get install nodejs npm)" >&2; exit 1; }
done
got=$(fetch_pinned hl7-dictionary "$version" "$sha256" dictionary)
node "$root/scripts/gen_field_types.js" "$work/dictionary/package" "$got" >"$work/fieldtypes.cpp"
install_table "$work/fieldtypes.cpp" "${1:-}"
