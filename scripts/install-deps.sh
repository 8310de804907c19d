#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the examples need.
# Runs as root; touches apt only when something is missing, so repeated runs are quick.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libxml2-dev libssl-dev libtomcrypt-dev libtommath-dev
  libicu-dev liblzma-dev zlib1g-dev libgmp-dev
  libboost-dev libboost-program-options-dev
  libgtest-dev
  openssl python3 python3-cryptography
  clang libclang-rt-14-dev llvm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
