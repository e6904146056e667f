#!/usr/bin/env bash
# Benchmarks nimbrel-mllp: 8 senders that each wait for every ACK, against a sink
# that ACKs at once, through the relay and straight to the sink; the relay at
# several thread counts; and its memory with 1,000 idle connections. Writes its
# section of bench/RESULTS.md (between the relay markers). Called by bench/run.sh;
# runs alone too: bench/relay.sh [build dir].
#
#   SECONDS_PER_RUN=5 ROUNDS=3 CONNECTIONS=8 IDLE=1000 THREADS="1 2 4 8" bench/relay.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build_dir=${1:-$(realpath -m "${BUILD:-build}/bench")}
SECONDS_PER_RUN=${SECONDS_PER_RUN:-5}
ROUNDS=${ROUNDS:-3}
CONNECTIONS=${CONNECTIONS:-8}
IDLE=${IDLE:-1000}
THREADS=${THREADS:-"1 2 4 8"}

say() { printf 'bench relay: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

if [ ! -x "$build_dir/nimbrel-mllp" ] || [ ! -x "$build_dir/mllp_peer" ]; then
  say "building $build_dir (Release)"
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBREL_BENCH=ON -DNIMBREL_TESTS=OFF >/dev/null
fi
cmake --build "$build_dir" -j "$(nproc)" --target nimbrel-mllp mllp_peer >/dev/null ||
  die "build failed; run: cmake --build $build_dir --target nimbrel-mllp mllp_peer"
relay=$build_dir/nimbrel-mllp
peer=$build_dir/mllp_peer

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-relay-bench-XXXXXX")
pids=()
cleanup() {
  # Closing their standard input ends the sink and the idle senders.
  [ -n "${sink_in:-}" ] && exec {sink_in}>&-
  [ -n "${idle_in:-}" ] && exec {idle_in}>&- 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
printf 'bench\n' >"$work/salt"
chmod 600 "$work/salt"

# start_sink: a sink fed by a pipe that stays open; sets sink_port.
exec {sink_in}> >(exec "$peer" sink >"$work/sink.out")
for _ in $(seq 100); do [ -s "$work/sink.out" ] && break; sleep 0.05; done
sink_port=$(awk '{print $2}' "$work/sink.out")
[ -n "$sink_port" ] || die "the sink did not start"

# start_relay ARGS...: sets relay_pid and relay_port.
start_relay() {
  : >"$work/relay.err"
  "$relay" --listen 127.0.0.1:0 --to "127.0.0.1:$sink_port" --salt-file "$work/salt" "$@" 2>"$work/relay.err" &
  relay_pid=$!
  pids+=("$relay_pid")
  for _ in $(seq 200); do grep -q 'listening on' "$work/relay.err" && break; sleep 0.05; done
  relay_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/relay.err")
  [ -n "$relay_port" ] || die "the relay did not start: $(cat "$work/relay.err")"
}
stop_relay() {
  kill -TERM "$relay_pid"
  wait "$relay_pid" || die "the relay did not stop cleanly: $(tail -n 3 "$work/relay.err")"
}

# load NAME PORT [PID]: one closed-loop run, appended to $work/NAME.runs as JSON,
# with the CPU seconds that process PID (the relay) spent meanwhile.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$1/stat"; }
load() {
  local before=0 out
  [ -n "${3:-}" ] && before=$(cpu_of "$3")
  out=$("$peer" load 127.0.0.1 "$2" "$CONNECTIONS" "$SECONDS_PER_RUN") || die "$1: senders saw errors"
  local cpu=0
  [ -n "${3:-}" ] && cpu=$(awk -v a="$before" -v b="$(cpu_of "$3")" 'BEGIN {print b - a}')
  echo "${out%\}}, \"relay_cpu_s\": $cpu}" >>"$work/$1.runs"
}

load_start=$(cut -d ' ' -f 1 /proc/loadavg)
default_threads=$("$relay" --help | sed -n 's/.*--threads N.*(default \([0-9]*\)).*/\1/p')
for round in $(seq "$ROUNDS"); do
  say "round $round of $ROUNDS"
  load direct "$sink_port"
  for t in $THREADS default; do
    if [ "$t" = default ]; then start_relay; else start_relay --threads "$t"; fi
    load "relay-$t" "$relay_port" "$relay_pid"
    stop_relay
  done
done

say "$IDLE idle connections"
start_relay
exec {idle_in}> >(exec "$peer" idle 127.0.0.1 "$relay_port" "$IDLE" >"$work/idle.out")
for _ in $(seq 400); do [ "$(grep -c ' opened$' "$work/relay.err")" -ge "$IDLE" ] && break; sleep 0.05; done
[ "$(grep -c ' opened$' "$work/relay.err")" -ge "$IDLE" ] || die "the relay did not take $IDLE connections"
sleep 0.5
rss_idle=$(awk '/^VmRSS/ {print $2}' "/proc/$relay_pid/status")
exec {idle_in}>&-
idle_in=
stop_relay

commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
[ -n "$(git status --porcelain 2>/dev/null)" ] && commit="$commit (with uncommitted changes)"
load_end=$(cut -d ' ' -f 1 /proc/loadavg)
python3 - "$work" bench/RESULTS.md "$commit" "$ROUNDS" "$SECONDS_PER_RUN" "$CONNECTIONS" "$IDLE" "$rss_idle" \
  "$default_threads" "$load_start" "$load_end" $THREADS <<'EOF'
import datetime, json, os, statistics, sys
work, results, commit, rounds, secs, conns, idle, rss_idle, default, load_start, load_end, *threads = sys.argv[1:]

def runs(name):
    with open(os.path.join(work, name + ".runs")) as f:
        return [json.loads(line) for line in f if line.strip()]

def median(name, key):
    return statistics.median(r[key] for r in runs(name))

direct_p99 = median("direct", "p99_us")
rows = [("sender to sink directly", "direct")]
rows += [("through the relay, --threads %s" % t, "relay-" + t) for t in threads]
rows.append(("through the relay, default (%s threads)" % default, "relay-default"))
lines = [
    "<!-- relay:begin -->",
    "## nimbrel-mllp",
    "",
    "Date: %s. Processors: %d. Commit: %s. `bench/relay.sh`: %s closed-loop senders (each waits for every ACK), "
    "%s s per run, median of %s rounds; messages are the benchmark corpus's ADT^A01 and ORU^R01, %d bytes on average; "
    "the sink ACKs at once. Latency is per message, send to ACK. Load average of the machine: %s before, %s after "
    "(senders, sink and relay share its processors with whatever else runs)."
    % (datetime.date.today().isoformat(), os.cpu_count(), commit, conns, secs, rounds, runs("direct")[0]["mean_bytes"],
       load_start, load_end),
    "",
    "| run | messages/s | p50 µs | p99 µs | p99.9 µs | added p99 µs | relay CPU µs per message |",
    "|---|---|---|---|---|---|---|",
]
for label, name in rows:
    added = "" if name == "direct" else "%.0f" % (median(name, "p99_us") - direct_p99)
    cpu = "" if name == "direct" else "%.0f" % statistics.median(
        r["relay_cpu_s"] * 1e6 / r["messages"] for r in runs(name))
    lines.append("| %s | %s | %.0f | %.0f | %.0f | %s | %s |" % (
        label, format(round(median(name, "rate")), ","), median(name, "p50_us"), median(name, "p99_us"),
        median(name, "p999_us"), added, cpu))
best = "relay-default"
lines += [
    "",
    "Targets:",
    "",
    "- at least 50,000 messages/s with %s connections: %s (default threads)" % (conns, format(round(median(best, "rate")), ",")),
    "- added latency p99 at most 2 ms: %.2f ms" % ((median(best, "p99_us") - direct_p99) / 1000),
    "- RSS with %s idle connections at most 64 MB: %.1f MB" % (idle, int(rss_idle) / 1024),
    "<!-- relay:end -->",
]
section = "\n".join(lines) + "\n"
text = open(results).read() if os.path.exists(results) else "# Benchmark results\n"
begin, end = text.find("<!-- relay:begin -->"), text.find("<!-- relay:end -->")
if begin >= 0 and end > begin:
    text = text[:begin] + section + text[end + len("<!-- relay:end -->\n"):]
else:
    text = text.rstrip("\n") + "\n\n" + section
open(results, "w").write(text)
sys.stdout.write(section)
EOF
say "wrote its section of bench/RESULTS.md"
