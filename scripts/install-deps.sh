#!/usr/bin/env bash
# Installs the Debian 12 packages that a make target needs:
#   install-deps.sh tool     building and running the tool, stitching the examples
#   install-deps.sh package  all that, and what building the Debian package needs
#   install-deps.sh test     all that, and what the tests, the sanitizer build,
#                            the fuzz targets and the package check need
# Runs as root; touches apt only when something is missing, so repeated runs
# are quick and print nothing.
set -euo pipefail

tool_packages=(
  g++ cmake make pkg-config
  libxml2-dev libssl-dev libtomcrypt-dev libtommath-dev
  libboost-dev libboost-program-options-dev
  python3
)
# dpkg-shlibdeps and dpkg-deb for the package's Depends; file for CPack.
package_packages=(dpkg-dev binutils file)
test_packages=(
  libgtest-dev
  # The tests check signatures with both, and generate keys with openssl.
  openssl python3-cryptography
  # The fuzz targets: clang, libFuzzer and its sanitizer runtimes.
  clang llvm libclang-rt-14-dev
  # The man page check, and lintian for the package check.
  groff-base lintian
  # The delivery tests trace the sync calls and inject sync failures.
  strace
)

set_name=${1:-test}
case "$set_name" in
  tool) packages=("${tool_packages[@]}") ;;
  package) packages=("${tool_packages[@]}" "${package_packages[@]}") ;;
  test) packages=("${tool_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: install-deps.sh [tool|package|test]" >&2; exit 2 ;;
esac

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

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Another apt run (unattended upgrades, a second checkout) may hold the lock:
# wait for it rather than fail.
# DPkg::Lock::Timeout covers the install; the package lists have a lock of
# their own, so `update` is retried while another run holds it.
apt_options=(-qq -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
run_apt() {
  if ! apt-get "${apt_options[@]}" "$@" >"$log" 2>&1; then
    return 1
  fi
}
for attempt in $(seq 60); do
  run_apt update && break
  if [ "$attempt" -eq 60 ] || ! grep -q 'Could not get lock' "$log"; then
    cat "$log" >&2
    echo "install-deps: apt-get update failed" >&2
    exit 1
  fi
  [ "$attempt" -eq 1 ] && echo "install-deps: waiting for another apt run to finish"
  sleep 10
done
if ! run_apt install -y --no-install-recommends "${missing[@]}"; then
  cat "$log" >&2
  echo "install-deps: apt-get install failed" >&2
  exit 1
fi
