#!/usr/bin/env bash
# Benchmarks nimbrel-mllp: 1, 8 and 32 senders that each wait for every ACK,
# against a sink that ACKs at once, through the relay and straight to the sink in
# turn; at 8 senders the relay at several thread counts too; and its memory with
# 1,000 idle connections. Writes its
# section of bench/RESULTS.md (between the relay markers). Called by bench/run.sh;
# runs alone too: bench/relay.sh [build dir].
#
#   SECONDS_PER_RUN=5 ROUNDS=3 CONNECTIONS="1 8 32" IDLE=1000 THREADS="1 2 4 8" bench/relay.sh
# The thread counts are run at the second connection count of CONNECTIONS (or its only one).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build_dir=${1:-$(realpath -m "${BUILD:-build}/bench")}
SECONDS_PER_RUN=${SECONDS_PER_RUN:-5}
ROUNDS=${ROUNDS:-3}
CONNECTIONS=${CONNECTIONS:-"1 8 32"}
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

# load NAME PORT CONNECTIONS [PID]: one closed-loop run, appended to $work/NAME.runs
# as JSON, with the CPU seconds that process PID (the relay) spent meanwhile.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$1/stat"; }
load() {
  local before=0 out
  [ -n "${4:-}" ] && before=$(cpu_of "$4")
  out=$("$peer" load 127.0.0.1 "$2" "$3" "$SECONDS_PER_RUN") || die "$1: senders saw errors"
  local cpu=0
  [ -n "${4:-}" ] && cpu=$(awk -v a="$before" -v b="$(cpu_of "$4")" 'BEGIN {print b - a}')
  echo "${out%\}}, \"relay_cpu_s\": $cpu}" >>"$work/$1.runs"
}

load_start=$(cut -d ' ' -f 1 /proc/loadavg)
default_threads=$("$relay" --help | sed -n 's/.*--threads N.*(default \([0-9]*\)).*/\1/p')
read -r -a counts <<<"$CONNECTIONS"
sweep=${counts[1]:-${counts[0]}}
for round in $(seq "$ROUNDS"); do
  say "round $round of $ROUNDS"
  # Each relayed run right after its direct one, so the ratio sees the same load.
  for c in "${counts[@]}"; do
    load "direct-$c" "$sink_port" "$c"
    start_relay
    load "relay-$c-default" "$relay_port" "$c" "$relay_pid"
    stop_relay
  done
  for t in $THREADS; do
    start_relay --threads "$t"
    load "relay-$sweep-$t" "$relay_port" "$sweep" "$relay_pid"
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
python3 - "$work" bench/RESULTS.md "$commit" "$ROUNDS" "$SECONDS_PER_RUN" "$CONNECTIONS" "$sweep" "$IDLE" "$rss_idle" \
  "$default_threads" "$load_start" "$load_end" $THREADS <<'EOF'
import datetime, json, os, statistics, sys
work, results, commit, rounds, secs, conns, sweep, idle, rss_idle, default, load_start, load_end, *threads = sys.argv[1:]
conns = conns.split()

def runs(name):
    with open(os.path.join(work, name + ".runs")) as f:
        return [json.loads(line) for line in f if line.strip()]

def median(name, key):
    return statistics.median(r[key] for r in runs(name))

def ratio(name, c):
    # Per round, against the direct run just before it.
    return statistics.median(r["rate"] / d["rate"] for r, d in zip(runs(name), runs("direct-" + c)))

rows = []
for c in conns:
    rows.append((c, "sender to sink directly", "direct-" + c))
    rows.append((c, "through the relay, default (%s threads)" % default, "relay-%s-default" % c))
rows += [(sweep, "through the relay, --threads %s" % t, "relay-%s-%s" % (sweep, t)) for t in threads]
lines = [
    "<!-- relay:begin -->",
    "## nimbrel-mllp",
    "",
    "Date: %s. Processors: %d. Commit: %s. `bench/relay.sh`: %s closed-loop senders (each waits for every ACK), "
    "%s s per run, median of %s rounds; messages are the benchmark corpus's ADT^A01 and ORU^R01, %d bytes on average; "
    "the sink ACKs at once. Each relayed run follows a direct run with as many senders, and \"of direct\" is the "
    "median of those pairs' ratios. Latency is per message, send to ACK. Load average of the machine: %s before, %s "
    "after (senders, sink and relay share its processors with whatever else runs)."
    % (datetime.date.today().isoformat(), os.cpu_count(), commit, " / ".join(conns), secs, rounds,
       runs("direct-" + conns[0])[0]["mean_bytes"], load_start, load_end),
    "",
    "| senders | run | messages/s | of direct | p50 µs | p99 µs | p99.9 µs | added p99 µs | relay CPU µs per message |",
    "|---|---|---|---|---|---|---|---|---|",
]
for c, label, name in rows:
    direct = name.startswith("direct")
    added = "" if direct else "%.0f" % (median(name, "p99_us") - median("direct-" + c, "p99_us"))
    share = "" if direct else "%.0f%%" % (100 * ratio(name, c))
    cpu = "" if direct else "%.0f" % statistics.median(r["relay_cpu_s"] * 1e6 / r["messages"] for r in runs(name))
    lines.append("| %s | %s | %s | %s | %.0f | %.0f | %.0f | %s | %s |" % (
        c, label, format(round(median(name, "rate")), ","), share, median(name, "p50_us"), median(name, "p99_us"),
        median(name, "p999_us"), added, cpu))
lines += ["", "Targets (default threads):", ""]
for c, want in (("8", 50), ("1", 70)):
    if c in conns:
        lines.append("- %s sender(s): %.0f%% of direct (target at least %d%%), %s messages/s against %s direct" % (
            c, 100 * ratio("relay-%s-default" % c, c), want, format(round(median("relay-%s-default" % c, "rate")), ","),
            format(round(median("direct-" + c, "rate")), ",")))
for c in conns:
    added = median("relay-%s-default" % c, "p99_us") - median("direct-" + c, "p99_us")
    lines.append("- added latency p99, %s sender(s): %.2f ms (target at most 1 ms)" % (c, added / 1000))
lines += [
    "- RSS with %s idle connections at most 64 MB: %.1f MB" % (idle, int(rss_idle) / 1024),
    "<!-- relay:end -->",
]
section = "\n".join(lines) + "\n"
sys.path.insert(0, "bench")
import sections
sections.put(results, "relay", section)
sys.stdout.write(section)
EOF
say "wrote its section of bench/RESULTS.md"
