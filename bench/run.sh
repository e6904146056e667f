#!/usr/bin/env bash
# Benchmarks nimbrel against the floor of copying the same files, side by side in
# one run, since absolute times on shared machines drift. Writes bench/micro.txt
# and bench/RESULTS.md. Not part of the tests.
#
# Sizes and rounds can be scaled down for a quick look, e.g.
#   ROUNDS=1 TREE_MB=30 TREE_FILES=10000 BIG_MB=100 bench/run.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

BUILD=${BUILD:-build}
ROUNDS=${ROUNDS:-3}
TREE_MB=${TREE_MB:-300}
TREE_FILES=${TREE_FILES:-100000}
TREE_DIRS=${TREE_DIRS:-100}
BIG_MB=${BIG_MB:-1024}
SALT=b

say() { printf 'bench: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

scripts/bootstrap.sh time python3
command -v /usr/bin/time >/dev/null || die "/usr/bin/time is missing"

n=$(nproc)
# Absolute, since the copy floor runs from inside the tree.
build_dir=$(realpath -m "$BUILD/bench")
data=$(realpath -m "$BUILD/bench-data")
res=$data/results
bin=$build_dir/nimbrel

say "building $build_dir (Release)"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBREL_BENCH=ON -DNIMBREL_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$n" --target nimbrel nimbrel_bench process_time >/dev/null ||
  die "build failed; run: cmake --build $build_dir --target nimbrel nimbrel_bench process_time"
python_built=no
if cmake --build "$build_dir" -j "$n" --target nimbrel_python >/dev/null 2>&1; then python_built=yes; fi

rm -rf "$res"
mkdir -p "$res"

say "micro-benchmarks -> bench/micro.txt"
"$build_dir/nimbrel_bench" --benchmark_out="$res/micro.json" --benchmark_out_format=json \
  >bench/micro.txt 2>&1 || die "micro-benchmarks failed; see bench/micro.txt"

# generate NAME STAMP ARGS...: (re)makes $data/NAME unless it was made with the
# same parameters by the same generator; its summary goes to $data/NAME.json.
gen_sum=$(sha256sum bench/gen_corpus.py | cut -c1-16)
generate() {
  local name=$1 stamp="$2 gen=$gen_sum"
  shift 2
  if [ "$(cat "$data/$name.stamp" 2>/dev/null)" = "$stamp" ]; then
    say "reusing $data/$name"
    return
  fi
  say "generating $data/$name ($stamp)"
  rm -rf "${data:?}/$name" "$data/$name.stamp"
  python3 bench/gen_corpus.py "$@" >"$data/$name.json"
  echo "$stamp" >"$data/$name.stamp"
}
generate tree "mb=$TREE_MB files=$TREE_FILES dirs=$TREE_DIRS" \
  tree "$data/tree" --mb "$TREE_MB" --files "$TREE_FILES" --dirs "$TREE_DIRS"
generate big.hl7 "mb=$BIG_MB" file "$data/big.hl7" --mb "$BIG_MB"
tree_files=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["files"])' "$data/tree.json")

# Whether batch mode works yet: one small tree through -o.
batch=yes
batch_why=
probe=$data/probe
rm -rf "$probe"
mkdir -p "$probe/in"
first=$(find "$data/tree" -type f -name '*.hl7' -print -quit)
cp "$first" "$probe/in/"
if ! "$bin" -salt "$SALT" -o "$probe/out" "$probe/in" >"$probe/log" 2>&1 ||
  [ ! -s "$probe/out/$(basename "$first")" ]; then
  batch=no
  batch_why=$(head -n 1 "$probe/log")
  say "batch mode does not work: ${batch_why:-no output written}; timing standard-input mode only"
fi

# measure NAME CMD...: one timed run, appended to $res/NAME.runs as
# "wall_s rss_kb cpu_s user_s system_s" (CPU: user and system time of the run
# and its children).
# Standard input comes from the caller; standard output is thrown away.
measure() {
  local name=$1 log=$res/$1.time
  shift
  sync
  if ! /usr/bin/time -v -o "$log" "$@" >/dev/null 2>"$res/$name.err"; then
    say "$name failed: $*"
    tail -n 5 "$res/$name.err" >&2
    exit 1
  fi
  awk -F': ' '
    /Elapsed \(wall clock\)/ { k = split($2, t, ":"); w = 0; for (i = 1; i <= k; i++) w = w * 60 + t[i] }
    /Maximum resident set size/ { rss = $2 }
    /User time/ { user = $2 }
    /System time/ { sys = $2 }
    END { print w, rss, user + sys, user, sys }' "$log" >>"$res/$name.runs"
}

# A batch run must have taken every file of the tree without an error.
check_summary() {
  local name=$1 line
  line=$(tail -n 1 "$res/$name.err")
  [ "$line" = "nimbrel: $tree_files files ok, 0 errors" ] ||
    die "$name: expected \"nimbrel: $tree_files files ok, 0 errors\", got \"$line\""
}

# The floor: one cp per top directory, as many at once as nimbrel has workers.
# Arguments: source, worker count, destination.
copy_tree='cd "$1" && ls | xargs -P "$2" -I{} cp -r {} "$3"/'

fresh() { rm -rf "$1" && mkdir -p "$1"; }

for round in $(seq 1 "$ROUNDS"); do
  say "round $round of $ROUNDS"
  fresh "$data/out"
  measure copy bash -c "$copy_tree" _ "$data/tree" "$n" "$data/out"
  [ "$(find "$data/out" -type f | wc -l)" -eq "$tree_files" ] || die "copy: file count differs"
  if [ "$batch" = yes ]; then
    for j in 1 8 "$n"; do
      name=j$j
      if [ "$j" = "$n" ]; then name=jN; elif [ "$j" = 8 ] && [ "$n" = 8 ]; then continue; fi
      fresh "$data/out"
      measure "$name" "$bin" -salt "$SALT" -j "$j" -o "$data/out" "$data/tree"
      check_summary "$name"
    done
    # The same run with -report, right after, so that both see the same machine.
    fresh "$data/out"
    measure jNreport "$bin" -salt "$SALT" -j "$n" -o "$data/out" -report "$res/report.json" "$data/tree"
    check_summary jNreport
    fresh "$data/inplace"
    bash -c "$copy_tree" _ "$data/tree" "$n" "$data/inplace"
    measure inplace "$bin" -salt "$SALT" -j "$n" -i "$data/inplace"
    check_summary inplace
    rm -rf "$data/inplace"
    # The floor of a safe rewrite in place: each file copied beside itself and
    # renamed over, N processes.
    fresh "$data/inplace"
    bash -c "$copy_tree" _ "$data/tree" "$n" "$data/inplace"
    measure replace python3 bench/replace_tree.py "$data/inplace" "$n"
    rm -rf "$data/inplace"
  fi
  rm -rf "$data/out"
  rm -f "$data/big-copy.hl7"
  measure bigcopy cp "$data/big.hl7" "$data/big-copy.hl7"
  rm -f "$data/big-copy.hl7"
  measure stdin "$bin" -salt "$SALT" - <"$data/big.hl7"
  # Twice the single file, through a pipe and as a redirected file: memory must stay bounded.
  [ "$data/big2.hl7" -nt "$data/big.hl7" ] || cat "$data/big.hl7" "$data/big.hl7" >"$data/big2.hl7"
  measure file2x "$bin" -salt "$SALT" - <"$data/big2.hl7"
  measure pipe2x bash -c 'cat "$1" "$1" | "$2" -salt "$3" -' _ "$data/big.hl7" "$bin" "$SALT"
done

[ "$n" = 8 ] && [ -f "$res/jN.runs" ] && cp "$res/jN.runs" "$res/j8.runs"

commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
[ -n "$(git status --porcelain 2>/dev/null)" ] && commit="$commit (with uncommitted changes)"
notes=()
[ "$ROUNDS" != 3 ] && notes+=("Rounds scaled to $ROUNDS (default 3).")
[ "$TREE_MB/$TREE_FILES/$BIG_MB" != "300/100000/1024" ] &&
  notes+=("Sizes scaled: tree $TREE_MB MB in $TREE_FILES files, single file $BIG_MB MB (default 300 MB, 100000 files, 1024 MB).")
[ "$batch" = no ] && notes+=("Batch mode did not work in this build (${batch_why:-no output}); its rows were not run.")
python3 - "$res/meta.json" "$data" "$n" "$commit" "$ROUNDS" "$TREE_DIRS" "$batch" "${notes[@]}" <<'EOF'
import datetime, json, sys
out, data, n, commit, rounds, dirs, batch, *notes = sys.argv[1:]
skipped = {} if batch == "yes" else {k: "batch mode unavailable" for k in ("j1", "j8", "jN", "inplace")}
json.dump({"date": datetime.date.today().isoformat(), "processors": int(n), "commit": commit,
           "rounds": int(rounds), "tree_dirs": int(dirs), "notes": notes, "skipped": skipped,
           "tree": json.load(open(f"{data}/tree.json")), "big": json.load(open(f"{data}/big.hl7.json"))},
          open(out, "w"))
EOF
python3 bench/report.py "$res" bench/RESULTS.md
bench/relay.sh "$build_dir"  # the relay's own section of bench/RESULTS.md
bench/instructions.sh --results bench/RESULTS.md "$bin" >/dev/null  # instructions per byte, under callgrind
# The Python package's section: the binding, its threads, and Dask against -j N.
if [ "$python_built" = yes ]; then
  /usr/bin/python3 bench/python.py "$build_dir" "$data" bench/RESULTS.md "$SALT" "$ROUNDS" "$commit" ||
    die "bench/python.py failed"
else
  say "the Python package is not built (python3-dev, pybind11-dev); its section is not run"
fi
say "wrote bench/RESULTS.md and bench/micro.txt"
[ "$batch" = yes ] || die "batch mode unavailable: ${batch_why:-no output written}"
