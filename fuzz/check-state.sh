#!/bin/bash
# Checks that a fuzz target keeps nothing from one input to the next: every
# input must free all that it allocates. Where a target keeps state (a cache
# of decoded keys, a parsed document, settings), libFuzzer sees more
# allocations than frees after nearly every input and switches its leak
# detection off, and the memory in use grows with the inputs.
#
#   fuzz/check-state.sh FUZZ_BINARY SEED_DIR
#
# The seeds run in three rounds, one execution each, with libFuzzer counting
# the allocations and frees of every execution (-trace_malloc=1). Each round
# appends one more line end to every seed, so that no round repeats the bytes
# of an earlier one and a cache keyed by content meets new keys. The first two
# rounds take every path once, so that whatever a library sets up on first use
# is in place; in the third every execution must free as often as it
# allocates. Exit status 1, naming each input that does not, otherwise 0.
set -u

[ $# -eq 2 ] || { echo "usage: $0 FUZZ_BINARY SEED_DIR" >&2; exit 2; }
binary=$1
seeds=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

inputs=()
ending=""
for round in 1 2 3; do
    mkdir "$work/round$round"
    for seed in "$seeds"/*; do
        copy="$work/round$round/$(basename "$seed")"
        { cat "$seed"; printf '%s' "$ending"; } >"$copy"
        inputs+=("$copy")
    done
    ending+=$'\n'
done

"$binary" -runs=1 -trace_malloc=1 -close_fd_mask=3 -timeout=10 "${inputs[@]}" >"$work/log" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
    grep -v '^MALLOC\|^FREE' "$work/log" | tail -n 30
    echo "$(basename "$binary"): stopped with status $status" >&2
    exit 1
fi

# "Running: FILE" starts an input; each execution of it ends with
# "MallocFreeTracer: STOP <mallocs> <frees> (same|DIFFERENT)".
awk -v checked="$work/round3/" '
    /^Running: / { input = $2; next }
    /^MallocFreeTracer: STOP/ && index(input, checked) == 1 {
        executions++
        if ($5 != "(same)") {
            sub(".*/", "", input)
            printf "%s: %s allocations, %s frees\n", input, $3, $4
            bad++
        }
    }
    END {
        if (executions == 0) { print "no execution of the last round was traced"; exit 1 }
        exit bad > 0
    }' "$work/log"
status=$?
if [ "$status" -ne 0 ]; then
    echo "$(basename "$binary"): inputs above keep memory after they end" >&2
fi
exit $status
