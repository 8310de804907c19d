#!/usr/bin/env bash
# What `cmake --install` and `cpack -G DEB` produce from a configured build tree:
# the files in place, compressed as Debian's policy asks, a runnable and
# hardened tool, examples that stitch from the installed files alone, and a
# package that lintian passes, whose Depends name the package of every shared
# library the tool needs.
# usage: check-install.sh BUILD_DIR VERSION WORK_DIR SOURCE_DATE_EPOCH HARDENED
#   SOURCE_DATE_EPOCH: the one the build was configured with, or empty
#   HARDENED: ON when the build is a release build with the default hardening
set -uo pipefail

build=$1 version=$2 work=$3 epoch=${4:-} hardened=${5:-OFF}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work" || exit 1

doc=share/doc/kavru-stitcher
# The files both installs must hold, below their prefix.
expected_files=(
  bin/kavru-stitcher
  share/man/man1/kavru-stitcher.1.gz
  share/man/man5/kavru-stitcher.conf.5.gz
  $doc/README.md.gz
  $doc/changelog.gz
  $doc/copyright
  $doc/examples/README.md.gz
  $doc/examples/grendavale/config-ifwi.txt
  $doc/examples/grendavale/keys/README.txt
  $doc/examples/first-families/keys/README.txt
  $doc/examples/stitch-examples.sh
)

# gzip's header without a name or a time (gzip -n) and marked as made with
# the best compression (-9), and a stream that decompresses.
check_gzip() {
  local file=$1 label=$2
  gzip -t "$file" 2>/dev/null || { fail "$label is not a valid gzip file"; return; }
  local header
  header=$(od -An -tx1 -N10 "$file" | tr -d ' \n')
  [ "${header:6:2}" = 00 ] || fail "$label: the gzip header holds a name or other fields (flags ${header:6:2}); use gzip -n"
  [ "${header:8:8}" = 00000000 ] || fail "$label: the gzip header holds a time (${header:8:8}); use gzip -n"
  [ "${header:16:2}" = 02 ] || fail "$label: not compressed with gzip -9 (XFL ${header:16:2})"
}

# The files below ROOT (a prefix or an unpacked package): every expected
# one, every man page and changelog compressed, no document of more than
# 4 KB left uncompressed outside the examples (which are run as they are).
check_tree() {
  local root=$1 label=$2
  for f in "${expected_files[@]}"; do
    [ -f "$root/$f" ] || fail "$label does not hold $f"
  done
  while read -r page; do
    case "$page" in
      *.gz) check_gzip "$page" "$label: ${page#"$root"/}" ;;
      *) fail "$label: the man page ${page#"$root"/} is not compressed" ;;
    esac
  done < <(find "$root/share/man" -type f)
  check_gzip "$root/$doc/README.md.gz" "$label: README.md.gz"
  check_gzip "$root/$doc/changelog.gz" "$label: changelog.gz"
  local large
  large=$(find "$root/$doc" -path "$root/$doc/examples" -prune -o -type f ! -name '*.gz' ! -name copyright -size +4k -print)
  [ -z "$large" ] || fail "$label: documents of more than 4 KB not compressed: $large"
  # The reference moved into the section-5 page, which the tool's page names.
  zcat "$root/share/man/man1/kavru-stitcher.1.gz" 2>/dev/null | grep -Eq '^\.BR kavru(\\)?-stitcher\.conf \(5\)' ||
    fail "$label: the tool's man page does not refer to kavru-stitcher.conf(5)"
  # One version: the changelog's latest entry is the tool's.
  local head
  head=$(zcat "$root/$doc/changelog.gz" 2>/dev/null | head -1)
  [[ "$head" == "kavru-stitcher ($version) "* ]] || fail "$label: the changelog starts with '$head', not version $version"
  head -1 "$root/$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$label: the copyright file is not in the machine-readable format"
  grep -qx 'License: Apache-2.0' "$root/$doc/copyright" || fail "$label: the copyright file names no Apache-2.0 licence"
}

# --- cmake --install into a prefix of our own
root=$work/root
cmake --install "$build" --prefix "$root" > "$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "cmake --install failed"; }
check_tree "$root" "cmake --install"
"$root/bin/kavru-stitcher" -V > "$work/version.out" 2>&1 || fail "the installed tool -V exited $?"
grep -q "Kavru Stitcher $version" "$work/version.out" || fail "the installed tool -V printed: $(cat "$work/version.out")"

# The banner's date and time are SOURCE_DATE_EPOCH's, computed here by date(1)
# in the layout of the compiler's __DATE__ and __TIME__.
if [ -n "$epoch" ]; then
  stamp=$(LC_ALL=C date -u -d "@$epoch" '+%b %e %Y %H:%M:%S')
  grep -qxF "Build date and time: $stamp" "$work/version.out" ||
    fail "the banner does not show SOURCE_DATE_EPOCH $epoch ($stamp): $(grep 'Build date' "$work/version.out")"
else
  echo "note: the build was configured without SOURCE_DATE_EPOCH; its banner date is not checked"
fi

# --- hardening of the installed tool: full RELRO (GNU_RELRO and BIND_NOW),
# the stack protector and fortified C library calls.
if [ "$hardened" = ON ]; then
  binary=$root/bin/kavru-stitcher
  readelf -lW "$binary" | grep -q 'GNU_RELRO' || fail "the installed tool has no GNU_RELRO segment"
  readelf -dW "$binary" | grep -Eq '\(BIND_NOW\)|\(FLAGS_1\).*\bNOW\b' || fail "the installed tool is not linked with -z now"
  readelf -hW "$binary" | grep -q 'DYN (Position-Independent Executable' || fail "the installed tool is not a PIE"
  imports=$(nm -D --undefined-only "$binary" | awk '{print $NF}' | sed 's/@.*//')
  grep -qx '__stack_chk_fail' <<< "$imports" || fail "the installed tool does not use the stack protector (__stack_chk_fail)"
  grep -Eqx '__[a-z0-9_]+_chk' <<< "$(grep -vx '__stack_chk_fail' <<< "$imports")" ||
    fail "the installed tool calls no fortified function (__*_chk)"
  # No path of the source or build tree, in the tool as built (debugging
  # information included) nor as installed: the same source builds the same
  # package wherever it is checked out.
  build_dir=$(cd "$build" && pwd)
  for tool in "$build/kavru-stitcher" "$binary"; do
    for tree in "$source_dir" "$build_dir"; do
      ! grep -qaF "$tree" "$tool" || fail "$tool holds the path $tree"
    done
  done
fi

# --- the examples, from a copy of the installed folder: one image of each
# family, byte for byte as the source tree's checksums say
examples=$work/examples-run
mkdir -p "$examples" && cp -r "$root/$doc/examples" "$examples/" && mkdir -p "$examples/examples/out"
while read -r image args; do
  # shellcheck disable=SC2086
  (cd "$examples" && "$root/bin/kavru-stitcher" $args) > "$work/$image.log" 2>&1 ||
    { cat "$work/$image.log" >&2; fail "the installed example $image did not stitch"; continue; }
done <<RUNS
grendavale-ifwi -c examples/grendavale/config-ifwi.txt
tarnholm-d0-ifwi -c examples/first-families/tarnholm-d0-ifwi.txt -k examples/first-families/tarnholm-d0.xml -G
brackmoore-pb0-ifwi -c examples/first-families/brackmoore-pb0-ifwi.txt -k examples/first-families/brackmoore.xml -G
RUNS
# The hashes the golden transcripts hold for the same runs from the source tree.
for image in grendavale-ifwi tarnholm-d0-ifwi brackmoore-pb0-ifwi; do
  want=$(awk -v name="examples/out/$image.bin" '$1 == name {print $2; exit}' "$source_dir/tests/golden/transcripts.txt")
  got=$(sha256sum < "$examples/examples/out/$image.bin" 2>/dev/null | cut -d' ' -f1)
  [ -n "$want" ] && [ "$got" = "$want" ] ||
    fail "$image from the installed examples: sha256 ${got:-none}, the golden transcript says ${want:-nothing}"
done

# --- the Debian package, built as `make package` does, from what is built
# already: CPack installs without building, so that no test program is made
# for it. make's dry run shows it: with a test program's flags taken as
# changed (their time moved forward, and back after), `all` would compile
# its sources, the install step that CPack runs must not.
flags=$build/tests/CMakeFiles/test_app.dir/flags.make
if [ -f "$build/Makefile" ] && [ -f "$flags" ]; then
  touch -r "$flags" "$work/flags-time"
  touch -d '+1 hour' "$flags"
  plan_all=$(make -C "$build" -n all 2>&1)
  plan_install=$(make -C "$build" -n preinstall 2>&1)
  touch -r "$work/flags-time" "$flags"
  if grep -q 'test_app.dir/.*\.cpp\.o' <<< "$plan_all"; then
    ! grep -q 'test_app.dir/.*\.cpp\.o' <<< "$plan_install" || fail "CPack's install step builds the test programs"
  else
    fail "the dry run of 'all' did not rebuild test_app after its flags changed; the check proves nothing"
  fi
fi

pkg=$work/pkg
# A maintainer with a real address, as `make package MAINTAINER=...` gives it.
maintainer="Package Check <package-check@example.org>"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$pkg" \
     -D "CPACK_DEBIAN_PACKAGE_MAINTAINER=$maintainer" > "$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB failed"
  exit 1
fi
debs=("$pkg"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fail "expected one .deb in $pkg, found: ${debs[*]}"; exit 1; }
deb=${debs[0]}

extracted=$work/extracted
dpkg-deb -x "$deb" "$extracted"
check_tree "$extracted/usr" "the package"
# Nothing of the tests or the build tree may leak into the package: every
# file is one of cmake --install's, and the examples are those of the source.
contents=$(cd "$extracted/usr" && find . -type f | sed 's|^\./||' | sort)
installed=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
[ "$contents" = "$installed" ] || fail "the package and cmake --install differ: $(diff <(echo "$installed") <(echo "$contents") | grep '^[<>]')"
stray=$(grep -v -e '^bin/kavru-stitcher$' -e '^share/man/' -e "^$doc/" <<< "$contents")
[ -z "$stray" ] || fail "the package holds files it should not: $stray"
executables=$(cd "$extracted/usr" && find "$doc" -type f -perm /111)
[ -z "$executables" ] || fail "executable files under /usr/$doc: $executables"

while read -r field expected; do
  actual=$(dpkg-deb -f "$deb" "$field")
  [ "$actual" = "$expected" ] || fail "package field $field is '$actual', expected '$expected'"
done <<FIELDS
Package kavru-stitcher
Version $version
Architecture $(dpkg --print-architecture)
Maintainer $maintainer
FIELDS

# Without the override, the Maintainer is the build's MAINTAINER (the cache
# variable KAVRU_MAINTAINER), or the authors' placeholder when none was given.
configured=$(sed -n 's/^KAVRU_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
if cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg-default" > "$work/cpack-default.log" 2>&1; then
  actual=$(dpkg-deb -f "$work"/pkg-default/*.deb Maintainer)
  [ "$actual" = "${configured:-kavru-stitcher authors <authors@kavru-stitcher.invalid>}" ] ||
    fail "the package's Maintainer is '$actual'; the build was configured with MAINTAINER '$configured'"
else
  cat "$work/cpack-default.log" >&2
  fail "cpack -G DEB without a maintainer override failed"
fi

# Every library the tool links directly (its NEEDED entries; the libraries
# those pull in are their packages' concern) must come from a package that
# Depends names; the owner is found by dpkg here, independently of
# dpkg-shlibdeps.
needed() { readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "the package has no Depends"
# The examples' script runs python3; the tool does not.
[ "$(dpkg-deb -f "$deb" Suggests)" = python3 ] || fail "the package does not suggest python3 for its examples' script"
dep_names=$(tr ',' '\n' <<< "$depends" | sed -e 's/(.*)//' -e 's/|/\n/g' | awk '{print $1}')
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

# lintian as a Debian maintainer runs it: no error and no warning. The
# information-level tags (the spelling of messages the tool must print as
# they are, among others) are not judged.
if command -v lintian > /dev/null; then
  lintian --pedantic --no-cfg "$deb" > "$work/lintian.log" 2>&1
  tags=$(grep -E '^[EW]: ' "$work/lintian.log")
  [ -z "$tags" ] || fail "lintian --pedantic reports:
$tags"
else
  echo "note: lintian is not installed; the package is not checked with it"
fi

[ "$failures" -eq 0 ] && echo "install and package: all checks passed"
exit $((failures != 0))
