#!/usr/bin/env bash
# The red-team measurement of `make redteam`: generates the corpus of
# bench/redteam/generate.py (fixed seed) into $BUILD/redteam, checks the scorer
# against the input itself, then scores the default run, `-profile safe-harbor`
# and `-profile safe-harbor -all-fields -providers` of BINARY and prints the
# tables. The figures of every run go to $BUILD/redteam/scores.json.
#
#   bench/redteam/run.sh [--results FILE] [BINARY]
#
# BINARY defaults to $BUILD/release/nimbrel. With --results, the comparison
# section also goes into FILE between its markers (bench/RESULTS.md).
# MESSAGES (default 2000) and SEED (default 1) change the corpus; LABEL replaces
# the section's first sentence (date and commit).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
BUILD=${BUILD:-build}
MESSAGES=${MESSAGES:-2000}
SEED=${SEED:-1}

results= bin=
while [ $# -gt 0 ]; do
  case $1 in
    --results) results=$2; shift 2 ;;
    *) bin=$(realpath "$1"); shift ;;
  esac
done
scripts/bootstrap.sh python3 >&2
bin=${bin:-$(realpath -m "$BUILD/release/nimbrel")}
[ -x "$bin" ] || { echo "redteam: no binary at $bin; build it first (make build)" >&2; exit 1; }

out=$BUILD/redteam
rm -rf "$out/corpus"
mkdir -p "$out"
python3 bench/redteam/generate.py "$out/corpus" --seed "$SEED" --messages "$MESSAGES"
python3 bench/redteam/score.py --self-check --corpus "$out/corpus" | tail -n 1

commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
[ -n "$(git status --porcelain 2>/dev/null)" ] && commit="$commit (with uncommitted changes)"
python3 bench/redteam/score.py --nimbrel "$bin" --corpus "$out/corpus" --json "$out/scores.json" \
  --flags "" --flags "-profile safe-harbor" --flags "-profile safe-harbor -all-fields -providers" \
  --section "$out/section.md" --label "${LABEL:-Date: $(date -u +%F). Commit: $commit}"
[ -z "$results" ] || python3 bench/sections.py "$results" redteam <"$out/section.md"
