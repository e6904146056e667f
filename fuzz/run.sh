#!/usr/bin/env bash
# Runs the fuzz targets of a build directory: first every saved regression input
# once, then all targets side by side for SECONDS (0: the regression inputs only).
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# The corpus that a target grows stays in BUILD_DIR/corpus/TARGET between runs;
# crash reproducers land in BUILD_DIR/artifacts/TARGET. Seeds are rebuilt on every
# run from the real messages (read only) and the bundled examples.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_process fuzz_options fuzz_text fuzz_rules)
# The public sample corpus: $NIMBREL_CORPUS_DIR, else the build's cache variable of
# that name, else ../shared/corpus/real beside the source tree if it is there.
# A build directory without a cache (binaries copied elsewhere) has no such variable.
cached=
[ ! -f "$build/CMakeCache.txt" ] || cached=$(sed -n 's/^NIMBREL_CORPUS_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
real=${NIMBREL_CORPUS_DIR:-$cached}
if [ -n "$real" ]; then
  [ -d "$real" ] || { echo "fuzz: NIMBREL_CORPUS_DIR names $real, which is not a directory" >&2; exit 1; }
else
  real=$root/../shared/corpus/real
fi

# Real messages behind the flags-and-salt prefix of fuzz_process, each file under
# one of the eight flag combinations, one of the rule sets and a short salt.
seed_process() {
  local dir=$1 i=0 f
  local files=("$root"/examples/*.hl7)
  if [ -d "$real" ]; then
    while IFS= read -r -d '' f; do files+=("$f"); done < <(find "$real" -type f ! -name MANIFEST.tsv -print0 | sort -z)
  else
    echo "fuzz: $real not found; seeding fuzz_process from examples/ only" >&2
  fi
  for f in "${files[@]}"; do
    # Byte 1: a salt of two bytes under one of the five rule sets of fuzz_process.
    { printf "\\x$(printf %02x $((i % 8)))\\x$(printf %02x $((2 + 17 * (i % 5))))s$((i % 10))"; cat "$f"; } > "$dir/seed-$i"
    i=$((i + 1))
  done
}

# Argument lists, NUL between arguments.
seed_options() {
  local dir=$1 i=0 a
  local lists=(
    '-salt\x00abc\x00-\x00'
    '-o=out\x00-i\x00-ext\x00.hl7, .TXT ,,\x00in\x00'
    '--providers\x00--keep-acc=true\x00-j\x000x1f\x00a.hl7\x00-o\x00out\x00'
    '-j=-3\x00-v\x00--\x00-x\x00'
    '-j\x009223372036854775808\x00'
    '-i=maybe\x00f\x00'
    '---x\x00'
    '-=x\x00'
    '-h\x00'
    '--help=1\x00'
    '-version\x00version\x00'
    '-salt=\xff\xfe\x01"\\\x00-ext=*\x00dir\x00'
    '-o\x00'
    '-salt-file\x00/run/salt\x00--salt=\x00-salt-file=\x00-\x00'
    '-j\x000b101\x00-j\x00017\x00-j\x000o17\x00-j\x00+9\x00'
  )
  for a in "${lists[@]}"; do printf -- "$a" > "$dir/seed-$i"; i=$((i + 1)); done
}

# Replaced values (NUL after each, optionally 0x01 and a fake), then the text.
seed_text() {
  local dir=$1 i=0 a
  local lists=(
    'OKAFOR\x00AMARA\x00Patient Okafor, Amara (okafor) seen; OKAFOR^AMARA~okafor.'
    'MARY ANN\x00MARY\x00MARY ANN. Mary Annette, mary ann_x, MARY-ANN'
    '4471203\x015820914\x000012-34\x019961-07\x00MRN 4471203; id:0012-34 x4471203 4471203\xc2\xbd 4471203\xc2\xb2'
    'M\xfcller\x00Dr M\xfcller and M\xdcLLER, M\xc3\xbcller, m\xfcller\xfc'
    'K\xe2\x84\xaaA\x00kka KKA \xe2\x84\xaaka k\xe2\x84\xaaa'
    '#1234\x01#9876\x00A#1234 #1234. (#1234)'
    'ABC DEF\x00DEF\x00XABC DEF and ABC DEF'
    '12.34\x0156.78\x0012X34 12.34 12.345'
    '\xc3\x9f\x00STRASSE\x00Stra\xc3\x9f\x65 \xe1\xba\x9e \xc3\x9f strasse'
    'SMITH\x00JOHN\x00SMITH,JOHN\\T\\smith&john\r\njohn'
    '\xce\xa3\xce\x91\x00\xcf\x83\xce\xb1 \xcf\x82\xce\xb1 \xce\xa3\xce\x91\xcc\x81'
    'no memory at all'
  )
  for a in "${lists[@]}"; do printf -- "$a" > "$dir/seed-$i"; i=$((i + 1)); done
}

# Rules files: the shipped example, the built-in profile's text and a few faults.
seed_rules() {
  local dir=$1 i=0 a
  cp "$root/examples/rules/"*.toml "$dir/"
  sed -n '/^constexpr std::string_view kSafeHarbor = R"(/,/^)";/p' "$root/src/scrub/rules/safeharbor.cpp" | sed '1s/.*R"(//;$d' \
    > "$dir/safe-harbor.toml"
  local lists=(
    '[fields]\n"ZPI-3" = "name"\nZID-2 = "id"\n"OBX-5" = "keep"\n[options]\nproviders = true\nall-fields = true\n'
    '[dates]\nmode = "year"\ncomponents = true\n[addresses]\nmode = "safe-harbor"\n[free-text]\npatterns = true\n'
    '[fields]\n"MSH-7" = "date"\n"MSH-10" = "id"\n'
    '[fields.PID]\n3 = "id"\n'
    '[fields]\n"PID-3" = "id"\nPID-3 = "name"\n'
    'a = [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]\n'
    '[options]\nproviders = "yes"\n"\u0000" = 1\n'
  )
  for a in "${lists[@]}"; do printf -- "$a" > "$dir/seed-$i"; i=$((i + 1)); done
}

declare -A max_len=([fuzz_process]=8192 [fuzz_options]=1024 [fuzz_text]=4096 [fuzz_rules]=8192)

# Every saved regression input once, target by target.
for t in "${targets[@]}"; do
  bin=$build/$t
  [ -x "$bin" ] || { echo "fuzz: $bin is not built" >&2; exit 1; }
  regressions=("$root/fuzz/regressions/$t"/*)
  if [ -e "${regressions[0]}" ]; then
    if ! "$bin" "${regressions[@]}" > "$build/$t.regressions.log" 2>&1; then
      tail -n 60 "$build/$t.regressions.log" >&2
      echo "fuzz: $t: a regression input fails; log in $build/$t.regressions.log" >&2
      exit 1
    fi
    echo "fuzz: $t: ${#regressions[@]} regression inputs pass"
  fi
done
[ "$seconds" -gt 0 ] || exit 0

# fuzz_one TARGET: fuzzes one target for SECONDS; fails when it finds a fault.
fuzz_one() {
  local t=$1 bin=$build/$1 seeds=$build/seeds/$1
  rm -rf "$seeds"
  mkdir -p "$seeds" "$build/corpus/$t" "$build/artifacts/$t"
  "seed_${t#fuzz_}" "$seeds"
  local dict=()
  [ -f "$root/fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
  # The grown corpus comes first: libFuzzer writes new inputs only there.
  if ! UBSAN_OPTIONS=print_stacktrace=1 "$bin" -max_total_time="$seconds" -max_len="${max_len[$t]}" \
      -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 "${dict[@]}" \
      -artifact_prefix="$build/artifacts/$t/" "$build/corpus/$t" "$seeds" \
      > "$build/$t.log" 2>&1; then
    tail -n 60 "$build/$t.log" >&2
    echo "fuzz: $t failed; reproducer in $build/artifacts/$t/, log in $build/$t.log" >&2
    return 1
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done )' "$build/$t.log" | sed "s/^/fuzz: $t: /"
  echo "fuzz: $t: corpus $(find "$build/corpus/$t" -type f | wc -l) inputs"
}

# The targets fuzz side by side: the run takes SECONDS, not SECONDS per target.
echo "fuzz: ${targets[*]} for ${seconds}s"
pids=()
for t in "${targets[@]}"; do
  fuzz_one "$t" &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
