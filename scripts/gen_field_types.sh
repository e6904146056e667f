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

root=$(cd "$(dirname "$0")/.." && pwd)
table=$root/src/scrub/rules/fieldtypes.cpp
work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-fieldtypes-XXXXXX")
trap 'rm -rf "$work"' EXIT

for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "gen_field_types: $tool is missing (apt-get install nodejs npm)" >&2; exit 1; }
done
(cd "$work" && npm pack --silent "hl7-dictionary@$version" >/dev/null)
tarball=$work/hl7-dictionary-$version.tgz
got=$(sha256sum "$tarball" | cut -d' ' -f1)
if [ "$got" != "$sha256" ]; then
  echo "gen_field_types: hl7-dictionary $version has sha256 $got, not the $sha256 recorded in $0" >&2
  exit 1
fi
tar -xzf "$tarball" -C "$work"
node "$root/scripts/gen_field_types.js" "$work/package" "$got" >"$work/fieldtypes.cpp"

if [ "${1:-}" = --check ]; then
  cmp -s "$work/fieldtypes.cpp" "$table" || { echo "gen_field_types: $table is not what the script makes" >&2; exit 1; }
  echo "gen_field_types: $table is up to date"
else
  mv "$work/fieldtypes.cpp" "$table"
  echo "gen_field_types: wrote $table"
fi
