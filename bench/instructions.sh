#!/usr/bin/env bash
# Counts the instructions that `nimbrel -salt b -` executes per input byte over
# 5 MB of each corpus shape (mixed, ADT-heavy, ORU-heavy) of bench/gen_corpus.py,
# under callgrind. Instruction counts repeat to the instruction for the same
# binary and input, however loaded the machine is, where wall-clock times here
# drift by 15% or more. libcrypto is left out of the figure: under valgrind
# SHA-256 runs its generic code, not the processor's SHA instructions that a
# real run uses.
#
#   bench/instructions.sh [BINARY]    (default: a Release build in $BUILD/instructions)
# Prints a Markdown table: shape, input bytes, instructions in all, in libcrypto,
# and per byte outside libcrypto.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
BUILD=${BUILD:-build}
MB=${MB:-5}

scripts/bootstrap.sh valgrind python3 >&2

bin=${1:-}
if [ -z "$bin" ]; then
  dir=$(realpath -m "$BUILD/instructions")
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBREL_TESTS=OFF >/dev/null
  cmake --build "$dir" --target nimbrel >/dev/null
  bin=$dir/nimbrel
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-instr-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "| shape | bytes | instructions | in libcrypto | per byte outside libcrypto |"
echo "|---|---|---|---|---|"
for shape in mixed adt oru; do
  python3 bench/gen_corpus.py file "$work/$shape.hl7" --mb "$MB" --profile "$shape" >/dev/null
  valgrind --tool=callgrind --callgrind-out-file="$work/$shape.cg" "$bin" -salt b - \
    <"$work/$shape.hl7" >/dev/null 2>"$work/$shape.log" || {
    cat "$work/$shape.log" >&2
    exit 1
  }
  callgrind_annotate --inclusive=no "$work/$shape.cg" >"$work/$shape.txt" 2>/dev/null
  total=$(awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1; exit}' "$work/$shape.txt")
  crypto=$(awk '/libcrypto/ {gsub(",", "", $1); s += $1} END {print s + 0}' "$work/$shape.txt")
  bytes=$(stat -c %s "$work/$shape.hl7")
  echo "| $shape | $bytes | $total | $crypto | $(awk -v t="$total" -v c="$crypto" -v b="$bytes" 'BEGIN {printf "%.1f", (t - c) / b}') |"
done
