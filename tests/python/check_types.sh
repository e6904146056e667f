#!/usr/bin/env bash
# The package's types: mypy --strict over it with its stubs, and mypy.stubtest
# of the stubs against the built module, both on the given interpreter (the
# system's, with Debian's python3-mypy). Run from the build tree's package dir.
#
# usage: check_types.sh <python> <package dir> <cache dir>
set -euo pipefail

python=$1 package=$2 cache=$3
here=$(cd "$(dirname "$0")" && pwd)
cd "$package"
"$python" -m mypy --strict --cache-dir "$cache" -p nimbrel
"$python" -m mypy.stubtest --allowlist "$here/stubtest_allowlist.txt" nimbrel
echo "check_types: 2 passed, 0 failed"
