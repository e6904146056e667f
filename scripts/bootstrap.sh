#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are present. As root it installs the
# missing ones; otherwise it prints the command to run and fails.
#   scripts/bootstrap.sh [PACKAGE...]  the build's packages and these
#   scripts/bootstrap.sh --fuzz        the same, clang and the runtime of clang's fuzzer
set -euo pipefail

fuzz=0
if [ "${1:-}" = --fuzz ]; then
  fuzz=1
  shift
fi

# Every program that a build, test, bench or fuzz run starts must come from here: a
# machine that happens to have it proves nothing (scripts/fresh-check.sh proves it).
# The build (cmake ninja-build g++ make), the engine (libicu-dev libssl-dev, and for
# rules files and free-text shapes libtomlplusplus-dev libre2-dev, and pkgconf, by
# which CMake finds RE2: Debian 12 ships re2.pc and no CMake package), the tests
# (libgtest-dev), `make bench` (libbenchmark-dev), the .deb's dependencies found by
# CPack (dpkg-dev for dpkg-shlibdeps, file) and the install test's checks of the
# package (lintian) and of the systemd unit (systemd for systemd-analyze).
packages=(cmake ninja-build g++ make libicu-dev libssl-dev libtomlplusplus-dev libre2-dev pkgconf libgtest-dev libbenchmark-dev dpkg-dev file lintian systemd)
# The relay: networking (libasio-dev), and the peers (python3-hl7 for Debian's
# /usr/bin/python3 and mllp_send) and certificates (openssl) its tests use.
packages+=(libasio-dev python3-hl7 openssl)
# The shard test runs an archive through GNU parallel, as the README shows; tests
# run as root drop to the user nobody with setpriv (util-linux) where permission
# bits must stop the run.
packages+=(parallel util-linux)
# Run reports: JSON (nlohmann-json3-dev), the schema's validator and the metrics
# parser that the tests run (python3-jsonschema, python3-prometheus-client).
packages+=(nlohmann-json3-dev python3-jsonschema python3-prometheus-client)
# The relay's scrape and its example alert rules are checked with promtool (prometheus).
packages+=(prometheus)
# The Python package: its build (python3-dev pybind11-dev) and its tests and
# nimbrel.dask (python3-pytest python3-distributed, which brings dask), the
# check of its types (python3-mypy), and its install by pip into a venv and as
# a wheel, offline (python3-venv python3-setuptools python3-wheel python3-build).
packages+=(python3-dev pybind11-dev python3-pytest python3-distributed python3-mypy)
packages+=(python3-venv python3-setuptools python3-wheel python3-build)
packages+=("$@")
[ $fuzz -eq 0 ] || packages+=(clang)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

updated=0
apt_update() {
  [ $updated -eq 1 ] && return
  apt-get update -qq
  updated=1
}

# Installs every package of the arguments that is missing.
ensure() {
  local missing=() p
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return
  if [ "$(id -u)" -eq 0 ]; then
    echo "bootstrap: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt_update
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "bootstrap: missing packages: ${missing[*]}" >&2
    echo "bootstrap: install them with: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}

ensure "${packages[@]}"
[ $fuzz -eq 1 ] || exit 0

# libFuzzer and the sanitizer runtimes ship as libclang-rt-N-dev for the clang N that
# `clang` stands for; older releases carry them in clang-N itself.
major=$(clang -dumpversion | cut -d. -f1)
runtime=libclang-rt-$major-dev
installed "$runtime" && exit 0
if [ "$(id -u)" -eq 0 ]; then
  apt_update
  if apt-cache show "$runtime" >/dev/null 2>&1; then
    ensure "$runtime"
    exit 0
  fi
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/f.cpp"
if clang++ -fsanitize=fuzzer,address "$probe/f.cpp" -o "$probe/f" 2>/dev/null; then
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
  echo "bootstrap: clang $major cannot link a fuzzer and no package $runtime exists; install clang's fuzzer runtime" >&2
else
  echo "bootstrap: clang $major cannot link a fuzzer; install it with: sudo apt-get install -y $runtime" >&2
fi
exit 1
