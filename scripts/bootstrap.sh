#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are present. As root it installs the
# missing ones; otherwise it prints the command to run and fails.
set -euo pipefail

packages=(cmake ninja-build g++ make libicu-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev parallel)
# The relay: networking, and the peers and certificates its tests use.
packages+=(libasio-dev python3-hl7 openssl)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "bootstrap: missing packages: ${missing[*]}" >&2
  echo "bootstrap: install them with: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
