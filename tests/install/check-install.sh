#!/usr/bin/env bash
# What `cmake --install` and `cpack -G DEB` produce from a configured build tree:
# the files in place, a runnable tool, and a package whose Depends name the
# package of every shared library the tool needs.
# usage: check-install.sh BUILD_DIR VERSION WORK_DIR
set -uo pipefail

build=$1 version=$2 work=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work" || exit 1

# --- cmake --install into a prefix of our own
root=$work/root
cmake --install "$build" --prefix "$root" > "$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "cmake --install failed"; }
for f in bin/kavru-stitcher share/man/man1/kavru-stitcher.1 share/doc/kavru-stitcher/README.md; do
  [ -f "$root/$f" ] || fail "cmake --install did not install $f"
done
"$root/bin/kavru-stitcher" -V > "$work/version.out" 2>&1 || fail "the installed tool -V exited $?"
grep -q "Kavru Stitcher $version" "$work/version.out" || fail "the installed tool -V printed: $(cat "$work/version.out")"

# --- the Debian package
pkg=$work/pkg
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$pkg" > "$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB failed"
  exit 1
fi
debs=("$pkg"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fail "expected one .deb in $pkg, found: ${debs[*]}"; exit 1; }
deb=${debs[0]}

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/kavru-stitcher ./usr/share/man/man1/kavru-stitcher.1 ./usr/share/doc/kavru-stitcher/README.md; do
  grep -qxF "$f" <<< "$contents" || fail "the package does not hold $f"
done
# Nothing of the tests or the build tree may leak into the package.
extra=$(grep -v -e '/$' <<< "$contents" | grep -vxF -e ./usr/bin/kavru-stitcher \
  -e ./usr/share/man/man1/kavru-stitcher.1 -e ./usr/share/doc/kavru-stitcher/README.md)
[ -z "$extra" ] || fail "the package holds files it should not: $extra"

while read -r field expected; do
  actual=$(dpkg-deb -f "$deb" "$field")
  [ "$actual" = "$expected" ] || fail "package field $field is '$actual', expected '$expected'"
done <<FIELDS
Package kavru-stitcher
Version $version
Architecture $(dpkg --print-architecture)
FIELDS

# Every library the tool links directly (its NEEDED entries; the libraries
# those pull in are their packages' concern) must come from a package that
# Depends names; the owner is found by dpkg here, independently of
# dpkg-shlibdeps.
needed() { readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "the package has no Depends"
dep_names=$(tr ',' '\n' <<< "$depends" | sed -e 's/(.*)//' -e 's/|/\n/g' | awk '{print $1}')
extracted=$work/extracted
dpkg-deb -x "$deb" "$extracted"
binary=$extracted/usr/bin/kavru-stitcher
while read -r soname path; do
  owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -1 | cut -d: -f1)
  [ -n "$owner" ] || owner=$(dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1)
  [ -n "$owner" ] || { fail "no package owns $path ($soname)"; continue; }
  grep -qxF "$owner" <<< "$dep_names" || fail "$soname comes from $owner, which Depends does not name: $depends"
done < <(ldd "$binary" | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}' | grep -wFf <(needed))

# Packaged stripped: no debugging sections.
if readelf -S "$binary" | grep -q '\.debug_info'; then
  fail "the packaged tool is not stripped"
fi

[ "$failures" -eq 0 ] && echo "install and package: all checks passed"
exit $((failures != 0))
