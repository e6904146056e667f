#!/usr/bin/env bash
# Counts the instructions that `nimbrel -salt b -` executes per input byte over
# 5 MB of each corpus shape (mixed, ADT-heavy, ORU-heavy) of bench/gen_corpus.py,
# under callgrind. Instruction counts repeat to the instruction for the same
# binary and input, however loaded the machine is, where wall-clock times here
# drift by 15% or more. libcrypto is left out of the figure: under valgrind
# SHA-256 runs its generic code, not the processor's SHA instructions that a
# real run uses.
#
#   bench/instructions.sh [--before BINARY] [--results FILE] [BINARY]
#
# BINARY defaults to a Release build in $BUILD/instructions. With --before, that
# binary is counted too, over the same inputs, for a before-and-after table (its
# output must be the same, byte for byte), named in the section as BEFORE_LABEL
# (default: its path). Prints a Markdown section; with
# --results, also puts it into FILE between its markers (bench/RESULTS.md).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
BUILD=${BUILD:-build}
MB=${MB:-5}

before= results= bin=
while [ $# -gt 0 ]; do
  case $1 in
    --before) before=$(realpath "$2"); shift 2 ;;
    --results) results=$2; shift 2 ;;
    *) bin=$(realpath "$1"); shift ;;
  esac
done

scripts/bootstrap.sh valgrind python3 >&2

if [ -z "$bin" ]; then
  dir=$(realpath -m "$BUILD/instructions")
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBREL_TESTS=OFF >/dev/null
  cmake --build "$dir" --target nimbrel >/dev/null
  bin=$dir/nimbrel
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-instr-XXXXXX")
trap 'rm -rf "$work"' EXIT

# count BINARY INPUT NAME: "total libcrypto" instructions; the output in $work/NAME.out.
count() {
  valgrind --tool=callgrind --callgrind-out-file="$work/$3.cg" "$1" -salt b - <"$2" >"$work/$3.out" 2>"$work/$3.log" || {
    cat "$work/$3.log" >&2
    exit 1
  }
  callgrind_annotate --inclusive=no "$work/$3.cg" 2>/dev/null |
    awk '/PROGRAM TOTALS/ && !t {gsub(",", "", $1); t = $1} /libcrypto/ {gsub(",", "", $1); c += $1} END {print t, c + 0}'
}

perByte() { awk -v t="$1" -v c="$2" -v b="$3" 'BEGIN {printf "%.1f", (t - c) / b}'; }

commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
[ -n "$(git status --porcelain 2>/dev/null)" ] && commit="$commit (with uncommitted changes)"
{
  echo "<!-- instructions:begin -->"
  echo "## Instructions per byte"
  echo
  echo "Date: $(date -u +%F). Commit: $commit. \`bench/instructions.sh\` (\`make instructions\`): \`nimbrel -salt b -\`"
  echo "under callgrind over $MB MB of each shape of bench/gen_corpus.py; instructions per input byte outside"
  echo "libcrypto (valgrind runs SHA-256's generic code, not the processor's SHA instructions)."
  [ -z "$before" ] || echo "Before: ${BEFORE_LABEL:-$before}; the output of both is the same, byte for byte."
  echo
  if [ -n "$before" ]; then
    echo "| shape | bytes | before: instructions | in libcrypto | per byte | after: instructions | in libcrypto | per byte |"
    echo "|---|---|---|---|---|---|---|---|"
  else
    echo "| shape | bytes | instructions | in libcrypto | per byte outside libcrypto |"
    echo "|---|---|---|---|---|"
  fi
  for shape in mixed adt oru; do
    python3 bench/gen_corpus.py file "$work/$shape.hl7" --mb "$MB" --profile "$shape" >/dev/null
    bytes=$(stat -c %s "$work/$shape.hl7")
    read -r total crypto < <(count "$bin" "$work/$shape.hl7" "$shape")
    if [ -n "$before" ]; then
      read -r btotal bcrypto < <(count "$before" "$work/$shape.hl7" "$shape.before")
      cmp -s "$work/$shape.out" "$work/$shape.before.out" || {
        echo "instructions: the two binaries write different output for $shape" >&2
        exit 1
      }
      echo "| $shape | $bytes | $btotal | $bcrypto | $(perByte "$btotal" "$bcrypto" "$bytes") | $total | $crypto | $(perByte "$total" "$crypto" "$bytes") |"
    else
      echo "| $shape | $bytes | $total | $crypto | $(perByte "$total" "$crypto" "$bytes") |"
    fi
  done
  echo "<!-- instructions:end -->"
} >"$work/section.md"

cat "$work/section.md"
[ -n "$results" ] || exit 0
python3 bench/sections.py "$results" instructions <"$work/section.md"
