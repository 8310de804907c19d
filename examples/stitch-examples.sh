#!/usr/bin/env bash
# Stitches the example images with the given kavru-stitcher binary.
set -euo pipefail
tool=${1:?usage: stitch-examples.sh path/to/kavru-stitcher}
"$tool" -V
