#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it the way a user would: runs
# the installed program, builds the installed embedding example against the
# installed CMake package and checks it gives the program's bytes, and builds and
# inspects the Debian package.
#
# usage: install_test.sh <cmake> <cpack> <build dir> <source dir> <generator> <c++ compiler> <disclaimer url> [<python>]
# With <python>, the build has the Python package for that interpreter.
set -euo pipefail

cmake=$1 cpack=$2 build=$3 src=$4 generator=$5 cxx=$6 url=$7 python=${8:-}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

fail() {
  echo "install_test: $*" >&2
  exit 1
}

# The checkers this test runs; scripts/bootstrap.sh installs their packages.
for tool in dpkg-deb:dpkg lintian:lintian systemd-analyze:systemd; do
  command -v "${tool%%:*}" >/dev/null ||
    fail "${tool%%:*} is not installed; scripts/bootstrap.sh installs it (apt-get install ${tool#*:})"
done

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

# The layout a user and a packager rely on; no internal header may leak.
for f in bin/nimbrel share/man/man1/nimbrel.1.gz share/bash-completion/completions/nimbrel \
  lib/libnimbrel_core.a include/nimbrel/nimbrel.hpp \
  lib/cmake/nimbrel/nimbrelConfig.cmake lib/cmake/nimbrel/nimbrelConfigVersion.cmake \
  share/doc/nimbrel/copyright share/doc/nimbrel/changelog.gz; do
  [ -f "$prefix/$f" ] || fail "missing $f"
done
headers=$(cd "$prefix/include" && find . -type f)
[ "$headers" = "./nimbrel/nimbrel.hpp" ] || fail "unexpected installed headers: $headers"
gzip -dc "$prefix/share/man/man1/nimbrel.1.gz" | grep -qxF "Full disclaimer: $url" ||
  fail "man page lacks the disclaimer address $url"

# The installed program.
version=$("$prefix/bin/nimbrel" -version) || fail "-version failed"
[ "$(head -n 1 <<<"$version")" = "nimbrel 1.0.0" ] || fail "unexpected version text: $version"

msh=$'MSH|^~\\&|ADT|HOSP|LAB|HOSP|20240312083000||ADT^A01|MSG1|P|2.5.1\r'
pid=$'PID|1||884422^^^H^MR||RIVERS^NORA||19790305|F|||||||||||||||Ashford\r'
out1=$(printf '%s%s' "$msh" "$pid" | "$prefix/bin/nimbrel" -salt s -) || fail "stdin run failed"
out2=$(printf '%s%s' "$msh" "$pid" | "$prefix/bin/nimbrel" -salt s -) || fail "second stdin run failed"
[ "${out1%%$'\r'*}" = "${msh%$'\r'}" ] || fail "MSH segment changed: ${out1%%$'\r'*}"
[[ $out1 != *Ashford* ]] || fail "birth place kept"
[ "$out1" = "$out2" ] || fail "two runs under one salt differ"

# The completion offers the options.
reply=$(bash -c 'source "$1"; COMP_WORDS=(nimbrel -keep); COMP_CWORD=1; _nimbrel; echo "${COMPREPLY[*]}"' \
  _ "$prefix/share/bash-completion/completions/nimbrel")
[ "$reply" = "-keep-acc" ] || fail "completion of -keep gave: $reply"

# The relay: program, man page, completion, systemd unit and its settings file.
for f in bin/nimbrel-mllp share/man/man1/nimbrel-mllp.1.gz share/bash-completion/completions/nimbrel-mllp \
  lib/systemd/system/nimbrel-mllp.service share/doc/nimbrel/nimbrel-mllp.conf.example lib/sysusers.d/nimbrel-mllp.conf \
  share/doc/nimbrel/nimbrel-mllp.rules.yml.example; do
  [ -f "$prefix/$f" ] || fail "missing $f"
done
[ "$("$prefix/bin/nimbrel-mllp" --version | head -n 1)" = "nimbrel-mllp 1.0.0" ] || fail "nimbrel-mllp --version"
reply=$(bash -c 'source "$1"; COMP_WORDS=(nimbrel-mllp --salt); COMP_CWORD=1; _nimbrel_mllp; echo "${COMPREPLY[*]}"' \
  _ "$prefix/share/bash-completion/completions/nimbrel-mllp")
[ "$reply" = "--salt-file" ] || fail "completion of --salt gave: $reply"
unit=$prefix/lib/systemd/system/nimbrel-mllp.service
grep -qx "ExecStart=$prefix/bin/nimbrel-mllp --listen \${LISTEN} \$DESTINATION --salt-file %d/salt \$OPTIONS" "$unit" ||
  fail "the unit does not start $prefix/bin/nimbrel-mllp"
for setting in Type=notify User=nimbrel-mllp ProtectSystem=strict LoadCredential=salt:/etc/nimbrel/salt \
  EnvironmentFile=/etc/nimbrel/mllp.conf; do
  grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
systemd-analyze verify --man=no "$unit" >"$tmp/verify.log" 2>&1 || { cat "$tmp/verify.log" >&2; fail "systemd-analyze verify"; }

# The Python package, where the build has it: under a prefix other than /usr,
# in the directory that Debian's python3 searches under /usr/local (so
# `cmake --install --prefix /usr/local` needs no PYTHONPATH), and working from there.
python_dir=
if [ -n "$python" ]; then
  rel=$(cd "$prefix" && ls -d lib/python3*/*-packages 2>/dev/null) || fail "no Python package under $prefix/lib"
  python_dir=$prefix/$rel
  for f in __init__.py _nimbrel.pyi py.typed dask.py; do
    [ -f "$python_dir/nimbrel/$f" ] || fail "missing $python_dir/nimbrel/$f"
  done
  # -I: the interpreter's own search path, without PYTHONPATH or the user's site.
  "$python" -I -c 'import sys; sys.exit("/usr/local/" + sys.argv[1] not in sys.path)' "$rel" ||
    fail "$python does not search /usr/local/$rel, where the package installs under /usr/local"
  got=$(cd "$tmp" && PYTHONDONTWRITEBYTECODE=1 "$python" -I -c '
import sys
sys.path.insert(0, sys.argv[1])  # what the interpreter does for /usr/local/<the same directory>
import nimbrel
assert nimbrel.__file__.startswith(sys.argv[1]), nimbrel.__file__
sys.stdout.buffer.write(nimbrel.Deidentifier("s").process(sys.stdin.buffer.read()))' "$python_dir" \
    < <(printf '%s%s' "$msh" "$pid")) || fail "the installed Python package does not work"
  [ "$got" = "$out1" ] || fail "the Python package and the program differ"
fi

# An embedder's build: the installed example, in a project of its own that finds
# nothing but nimbrel, against the prefix alone. Every item of the package's link
# interface must be a target that the package's configuration found, so a dependency
# linked by a bare name or missing from nimbrelConfig.cmake fails here rather than
# slipping through on the linker's default paths.
mkdir "$tmp/consumer"
cp "$prefix/share/doc/nimbrel/embed.cpp" "$tmp/consumer/" || fail "missing share/doc/nimbrel/embed.cpp"
cat >"$tmp/consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(consumer LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(nimbrel 1.0 REQUIRED)
set_target_properties(nimbrel::nimbrel PROPERTIES LINK_LIBRARIES_ONLY_TARGETS ON)
add_executable(embed embed.cpp)
target_link_libraries(embed PRIVATE nimbrel::nimbrel)
EOF
"$cmake" -S "$tmp/consumer" -B "$tmp/consumer/build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  >"$tmp/configure.log" 2>&1 ||
  { cat "$tmp/configure.log" >&2; fail "configuring against the installed package failed"; }
grep -q "^nimbrel_DIR:PATH=$prefix/" "$tmp/consumer/build/CMakeCache.txt" ||
  fail "find_package(nimbrel) did not pick the installed package"
"$cmake" --build "$tmp/consumer/build" >"$tmp/build.log" 2>&1 ||
  { cat "$tmp/build.log" >&2; fail "building against the installed package failed"; }
bash "$src/tests/install/embed_check.sh" "$tmp/consumer/build/embed" "$prefix/bin/nimbrel" \
  "$src/examples/adt_a01.hl7" >/dev/null || fail "the embedding example, built against the package, fails its check"

# The Debian packages: their dependencies found by dpkg-shlibdeps, and no error from
# Debian's own checker: nimbrel, and python3-nimbrel where the build has the
# Python package.
(cd "$build" && "$cpack" -G DEB -B "$tmp/deb" >"$tmp/cpack.log" 2>&1) ||
  { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
deb=$(find "$tmp/deb" -maxdepth 1 -name 'nimbrel_*.deb')
[ -n "$deb" ] || fail "cpack wrote no nimbrel .deb: $(ls "$tmp/deb")"
[ "$(dpkg-deb -f "$deb" Package)" = nimbrel ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "nimbrel maintainers <maintainers@nimbrel.example.org>" ] ||
  fail "maintainer field: $(dpkg-deb -f "$deb" Maintainer)"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libicu libssl libstdc++; do
  [[ ", $depends" == *", $lib"* ]] || fail "depends field lacks $lib: $depends"
done
# An embedder's development packages, those that the CMake package finds.
suggests=$(dpkg-deb -f "$deb" Suggests)
[ "$suggests" = "libicu-dev, libssl-dev, libtomlplusplus-dev, libre2-dev, pkgconf" ] ||
  fail "suggests field: $suggests"
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/nimbrel ./usr/share/man/man1/nimbrel.1.gz ./usr/include/nimbrel/nimbrel.hpp \
  ./usr/share/bash-completion/completions/nimbrel ./usr/lib/cmake/nimbrel/nimbrelConfig.cmake \
  ./usr/share/doc/nimbrel/copyright ./usr/share/doc/nimbrel/changelog.gz \
  ./usr/bin/nimbrel-mllp ./usr/share/man/man1/nimbrel-mllp.1.gz ./usr/lib/systemd/system/nimbrel-mllp.service; do
  grep -q " $f\$" <<<"$contents" || fail "package lacks $f"
done
! grep -q 'python' <<<"$contents" || fail "the package nimbrel holds the Python package"
debs=("$deb")
if [ -n "$python" ]; then
  pydeb=$(find "$tmp/deb" -maxdepth 1 -name 'python3-nimbrel_*.deb')
  [ -n "$pydeb" ] || fail "cpack wrote no python3-nimbrel .deb: $(ls "$tmp/deb")"
  [ "$(dpkg-deb -f "$pydeb" Package)" = python3-nimbrel ] || fail "package name of $pydeb"
  depends=$(dpkg-deb -f "$pydeb" Depends)
  for lib in python3 libc6 libicu libssl libstdc++; do
    [[ ", $depends" == *", $lib"* ]] || fail "python3-nimbrel's depends field lacks $lib: $depends"
  done
  # The bound is the interpreter's the module was built for.
  minor=$("$python" -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')
  [[ $depends == *"python3 (>= $minor)"* ]] || fail "python3-nimbrel's depends field lacks python3 (>= $minor)"
  [ "$(dpkg-deb -f "$pydeb" Recommends)" = python3-distributed ] ||
    fail "python3-nimbrel does not recommend python3-distributed: $(dpkg-deb -f "$pydeb" Recommends)"
  contents=$(dpkg-deb -c "$pydeb")
  for f in ./usr/lib/python3/dist-packages/nimbrel/__init__.py ./usr/lib/python3/dist-packages/nimbrel/dask.py \
    ./usr/lib/python3/dist-packages/nimbrel/_nimbrel.pyi \
    ./usr/lib/python3/dist-packages/nimbrel/py.typed ./usr/share/doc/python3-nimbrel/copyright; do
    grep -q " $f\$" <<<"$contents" || fail "python3-nimbrel lacks $f"
  done
  grep -q ' ./usr/lib/python3/dist-packages/nimbrel/_nimbrel\.cpython-.*\.so$' <<<"$contents" ||
    fail "python3-nimbrel lacks the compiled module"
  debs+=("$pydeb")
fi
for d in "${debs[@]}"; do
  lintian --fail-on error --tag-display-limit 0 "$d" >"$tmp/lintian.log" 2>&1 ||
    { cat "$tmp/lintian.log" >&2; fail "lintian finds errors in $(basename "$d")"; }
done

echo "install_test: ok"
