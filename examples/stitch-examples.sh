#!/usr/bin/env bash
# Stitches the example images with the given kavru-stitcher binary. The
# example configurations name their files from the directory that holds
# examples/ (the repository root, or where a copy of the installed examples
# lies), so this runs there. Each run's own output goes to examples/out/<image>.log; a run
# that fails shows its log and stops the script.
set -euo pipefail
tool=$(realpath "${1:?usage: stitch-examples.sh path/to/kavru-stitcher}")
cd "$(dirname "$0")/.."
out=examples/out
cfg=examples/grendavale
mkdir -p "$out"

# stitch <image name> <configuration> [options...]
stitch() {
    local image=$1 config=$2
    shift 2
    local log="$out/$image.log"
    if "$tool" -c "$cfg/$config" "$@" >"$log" 2>&1; then
        printf '  %-46s %9d bytes\n' "$out/$image.bin" "$(stat -c %s "$out/$image.bin")"
    else
        local status=$?
        cat "$log"
        echo "stitch-examples.sh: kavru-stitcher -c $cfg/$config $* failed with status $status" >&2
        exit 1
    fi
}

"$tool" -V | sed -n 2p
echo "Stitching the Grendavale examples:"
stitch grendavale-ifwi config-ifwi.txt
stitch grendavale-ifwi-no-rompatch config-ifwi-no-rompatch.txt
# The pre-signed pieces are cut from the signed image just built.
/usr/bin/python3 "$cfg/generate.py" --split-ifwi "$out/grendavale-ifwi.bin" >/dev/null
stitch grendavale-ifwi-presigned config-presigned.txt -G
stitch grendavale-dnx config-dnx.txt -H

# ---- OS images ----
stitch grendavale-os config-os.txt
stitch grendavale-os-signed config-os-signed.txt

# ---- Tarnholm and Brackmoore ----
# Each line of examples.txt: output name, configuration, platform (or OS)
# XML, options ("-" for none). The MIP, upper-firmware and soft-SKU
# configurations name their output themselves, all in examples/out.
echo "Stitching the Tarnholm and Brackmoore examples:"
cfg=examples/first-families
while read -r image config xml options; do
    [ "$options" = - ] && options=
    # shellcheck disable=SC2086
    stitch "$image" "$config" -k "$cfg/$xml" $options
done <"$cfg/examples.txt"

echo "Outputs are in $(pwd)/$out (pre-signed pieces in $out/presigned, run logs in $out/*.log)."
