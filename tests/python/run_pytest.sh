#!/usr/bin/env bash
# Runs the Python tests with pytest on the given interpreter (the system's, whose
# dask and distributed they use). The output also goes to LOG, whose last line is
# pytest's result line. A run that collects no test (pytest's status 5) fails:
# the tests are in the repository, so none found means something is broken.
#
# usage: run_pytest.sh <python> <tests dir> <log>
set -uo pipefail

python=$1 tests=$2 log=$3

export PYTHONDONTWRITEBYTECODE=1 PYTEST_DISABLE_PLUGIN_AUTOLOAD=1
"$python" -m pytest -p no:cacheprovider -ra --rootdir "$tests" "$tests" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if [ "$status" -eq 5 ]; then
  echo "run_pytest: pytest collected no tests in $tests" | tee -a "$log" >&2
  exit 1
fi
exit "$status"
