#!/usr/bin/env bash
# Proves that a new Debian 12 machine passes the README's two commands: builds a
# minimal root with mmdebstrap (variant apt, plus ca-certificates and git only),
# clones the committed HEAD of a repository into it (never the work tree, so
# uncommitted files cannot help), and runs `make demo`, then `make test`, there as
# root. The bootstrap has to install everything else.
#
#   scripts/fresh-check.sh [REPO [CORPUS_DIR]]
#
#   REPO        the git repository (or work tree) whose committed HEAD is checked;
#               default: the checkout that holds this script
#   CORPUS_DIR  also run the tests on the public sample corpus in this directory,
#               bind-mounted read only and named by NIMBREL_CORPUS_DIR; default:
#               none, so the tests that need it skip, as in a clone without ../shared
#
# Environment: JOBS is handed to both make commands (default: make's own, the
# processor count); FRESH_CHECK_TMP is where the root and the logs go (default
# /var/tmp). The root is unmounted and removed on every exit, Ctrl-C included; the
# logs stay, and their path is printed. The last line is
#   fresh-check: make demo PASS|FAIL (N s), make test PASS|FAIL (N s)
# Exit status: 0 when both passed, 1 when either failed, 2 when the check could not
# run at all (not root, no mmdebstrap, no network for the root, a bad argument).
set -euo pipefail

say() { printf 'fresh-check: %s\n' "$*" >&2; }
refuse() {
  say "$*"
  exit 2
}

here=$(cd "$(dirname "$0")/.." && pwd)
repo=${1:-$here}
corpus=${2:-}
[ $# -le 2 ] || refuse "usage: scripts/fresh-check.sh [REPO [CORPUS_DIR]]"

[ "$(id -u)" -eq 0 ] ||
  refuse "must run as root: it builds a Debian root with mmdebstrap and mounts /proc and /dev in it (try: sudo make fresh-check)"
command -v mmdebstrap >/dev/null || refuse "mmdebstrap is missing; install it with: apt-get install -y mmdebstrap"
command -v git >/dev/null || refuse "git is missing; install it with: apt-get install -y git"
commit=$(git -C "$repo" rev-parse --verify -q HEAD 2>/dev/null) || refuse "$repo is no git repository with a commit"
if [ -n "$corpus" ]; then
  [ -d "$corpus" ] || refuse "the corpus $corpus is not a directory"
  corpus=$(realpath "$corpus")
fi

base=$(realpath "$(mktemp -d "${FRESH_CHECK_TMP:-/var/tmp}/nimbrel-fresh-check.XXXXXX")")
root=$base/root
logs=$base
mounted=()  # mount points in the order they were mounted
finished=0
say "logs in $logs"

# Everything still running inside the root (a test's server after Ctrl-C), then the
# mounts, innermost first, then the root itself. The removal never crosses into a
# file system that is still mounted: it would delete the machine's own /dev.
cleanup() {
  local status=$? p i
  trap - EXIT INT TERM
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
  done
  if [ -d "$root" ]; then
    if grep -qF " $root/" /proc/self/mountinfo; then
      say "still mounted below $root; left in place, unmount and remove it by hand"
    else
      rm -rf --one-file-system "$root"
    fi
  fi
  [ $finished -eq 1 ] || say "stopped before the end; logs in $logs"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mount_in_root() {  # TARGET (below the root) MOUNT-ARGUMENTS...
  local target=$root$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

say "building a minimal Debian 12 root in $root"
mmdebstrap --variant=apt --include=ca-certificates,git bookworm "$root" >"$logs/mmdebstrap.log" 2>&1 ||
  { tail -n 20 "$logs/mmdebstrap.log" >&2; refuse "mmdebstrap failed; see $logs/mmdebstrap.log"; }

say "cloning commit $commit of $repo"
src=/src/nimbrel
{
  mkdir -p "$root$src" &&
    git init -q "$root$src" &&
    git -C "$root$src" fetch -q --no-tags "$(realpath "$repo")" "$commit" &&
    git -C "$root$src" checkout -q --detach FETCH_HEAD
} >"$logs/clone.log" 2>&1 || { cat "$logs/clone.log" >&2; refuse "cloning $repo failed"; }
[ "$(git -C "$root$src" rev-parse HEAD)" = "$commit" ] || refuse "the clone is not at $commit"

mount_in_root /proc -t proc proc
mount_in_root /dev --bind /dev
mount_in_root /dev/pts --bind /dev/pts
mount_in_root /tmp -t tmpfs -o mode=1777,nosuid,nodev tmpfs
env=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb)
if [ -n "$corpus" ]; then
  mount_in_root /corpus --bind "$corpus"
  mount -o remount,bind,ro "$root/corpus"
  env+=(NIMBREL_CORPUS_DIR=/corpus)
  say "with the corpus $corpus as NIMBREL_CORPUS_DIR (read only)"
fi

# in_root LOG COMMAND: runs COMMAND in the clone, as root, with a clean environment.
in_root() {
  local log=$logs/$1
  shift
  chroot "$root" /usr/bin/env -i "${env[@]}" bash -c "cd $src && $*" >"$log" 2>&1
}

# The one thing the README asks for before its commands: make itself.
say "installing make, as the README asks before its first command"
in_root prerequisite.log 'apt-get update -qq && apt-get install -y -qq --no-install-recommends make' ||
  { tail -n 20 "$logs/prerequisite.log" >&2; refuse "apt-get install make failed; see $logs/prerequisite.log"; }

results=()
for target in demo test; do
  say "make $target${JOBS:+ JOBS=$JOBS} (log: $logs/$target.log)"
  start=$(date +%s)
  if in_root "$target.log" "make $target${JOBS:+ JOBS=$JOBS}"; then
    verdict=PASS
  else
    verdict=FAIL
    tail -n 40 "$logs/$target.log" >&2
  fi
  results+=("make $target $verdict ($(($(date +%s) - start)) s)")
done

status=0
[[ ${results[*]} == *FAIL* ]] && status=1
finished=1
say "logs in $logs"
printf 'fresh-check: %s, %s\n' "${results[0]}" "${results[1]}"
exit $status
