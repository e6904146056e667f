#!/usr/bin/env bash
# The embedding example (examples/embed.cpp) gives the command line's bytes: runs it
# on a file and compares its output with `nimbrel -salt SALT -` of the same input.
# Run on the build tree's programs (ctest's embed_example) and on the installed ones
# (install_test.sh, with the example built against the installed CMake package).
#
# usage: embed_check.sh <embed> <nimbrel> <input>
set -euo pipefail

embed=$1 nimbrel=$2 input=$3

tmp=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-embed-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "embed_check: $*" >&2
  exit 1
}

salt='example salt, use your own secret'
# With a line feed after it, which the example drops as nimbrel -salt-file does.
(umask 077 && echo "$salt" >"$tmp/salt")
"$embed" "$tmp/salt" <"$input" >"$tmp/embed.out" || fail "$embed failed on $input"
"$nimbrel" -salt "$salt" - <"$input" >"$tmp/nimbrel.out" || fail "$nimbrel failed on $input"
cmp -s "$input" "$tmp/nimbrel.out" && fail "$nimbrel left $input unchanged"
cmp "$tmp/embed.out" "$tmp/nimbrel.out" >&2 || fail "$embed and $nimbrel -salt ... - differ on $input"
echo "embed_check: ok"
