#!/bin/bash
# Runs fuzz targets with leak detection on and ends with one line per target:
# executions, crashes, the peak resident memory, and where the input of a
# crash is kept. Exit status 1 when any target crashed, failed to run, or ran
# with leak detection switched off by libFuzzer (which it does when a target
# keeps memory from one input to the next: a leak would then go unseen).
#
#   fuzz/run-fuzz.sh BUILD (--seconds N | --runs N) TARGET...
#
# --seconds: fuzzes each target for N seconds; new inputs are added to
#   BUILD/corpus/TARGET, which later runs start from, beside the committed
#   seeds (only read).
# --runs: N inputs from the committed seeds with a fixed seed and a corpus
#   made afresh, so that a run can be repeated as a check.
# Crash inputs go to BUILD/artifacts, libFuzzer's output to BUILD/fuzz-logs.
set -u

usage() {
    echo "usage: $0 BUILD (--seconds N | --runs N) TARGET..." >&2
    exit 2
}

[ $# -ge 4 ] || usage
build=$1
mode=$2
amount=$3
shift 3
case "$mode" in
--seconds) limit=(-max_total_time="$amount") ;;
--runs) limit=(-runs="$amount" -seed=1) ;;
*) usage ;;
esac
[[ "$amount" =~ ^[0-9]+$ ]] || usage

here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/artifacts" "$build/fuzz-logs"
failed=0
summary=()

for target in "$@"; do
    binary="$build/fuzz/fuzz_$target"
    seeds="$here/corpus/$target"
    if [ "$mode" = --runs ]; then
        log="$build/fuzz-logs/$target-check.log"
        corpus="$build/fuzz-logs/$target-check.corpus"
        rm -rf "$corpus"
    else
        log="$build/fuzz-logs/$target.log"
        corpus="$build/corpus/$target"
    fi
    mkdir -p "$corpus"
    echo "fuzz_$target: ${mode#--} $amount ..."
    "$binary" "${limit[@]}" -timeout=10 -close_fd_mask=3 -detect_leaks=1 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target-" "$corpus" "$seeds" >"$log" 2>&1
    status=$?

    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    peak=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -n 1)
    kept=$(sed -n "s/.*Test unit written to //p" "$log" | tail -n 1)
    line="fuzz_$target: ${executions:-?} executions"
    if [ -n "$kept" ]; then
        line+=", 1 crash, input kept in $kept"
        failed=1
    elif [ "$status" -ne 0 ] || [ -z "$executions" ]; then
        line+=", stopped with status $status and no input kept (see $log)"
        failed=1
    else
        line+=", 0 crashes"
    fi
    line+=", peak RSS ${peak:-?} MB"
    if grep -q "disabled leak detection\|MallocHooks" "$log"; then
        line+=", leak detection switched off by libFuzzer: the target keeps memory across inputs"
        failed=1
    fi
    summary+=("$line")
done

printf '%s\n' "${summary[@]}"
exit $failed
