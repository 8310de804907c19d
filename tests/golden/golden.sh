#!/usr/bin/env bash
# Golden transcripts: runs every command of runs.txt with the given
# kavru-stitcher and compares what each run printed, its exit status and the
# SHA-256 of every file it left behind with transcripts.txt. Any difference is
# shown as a unified diff and fails the check; with --update the transcripts
# are rewritten instead (review that diff before committing it).
#
#   golden.sh path/to/kavru-stitcher [--update] [--work DIR]
#
# Each run gets a directory of its own under DIR (default: golden-work next to
# the binary) that holds the example inputs as symbolic links and an empty
# examples/out, so the example configurations work unchanged and no run sees
# another's outputs. Only the build date and the stopwatch figure vary between
# runs of one binary; both are replaced by fixed markers.
set -euo pipefail
export LC_ALL=C

usage() {
    echo "usage: golden.sh path/to/kavru-stitcher [--update] [--work DIR]" >&2
    exit 2
}

[ $# -ge 1 ] || usage
tool=$(realpath "$1")
shift
update=0
work=
while [ $# -gt 0 ]; do
    case $1 in
    --update) update=1 ;;
    --work) work=${2:?--work needs a directory}; shift ;;
    *) usage ;;
    esac
    shift
done
[ -x "$tool" ] || { echo "golden.sh: $tool is not an executable" >&2; exit 2; }

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
runs_table=$here/runs.txt
transcripts=$here/transcripts.txt
work=$(realpath -m "${work:-$(dirname "$tool")/golden-work}")
python=${KAVRU_PYTHON:-/usr/bin/python3}

case $source_dir/ in
"$work"/*) echo "golden.sh: $work holds the sources; choose another --work" >&2; exit 2 ;;
esac
rm -rf "$work"
mkdir -p "$work/runs" "$work/streams"

# A previous image that a row puts at an output name: small, and unlike any
# image the tool writes.
previous_image() {
    printf 'previous image, left here before the run\n'
}

# Splits a column into the array WORDS: blanks separate words, single quotes
# group (and are the only quoting there is).
words() {
    local text=$1 word='' quoted=0 started=0 c i
    WORDS=()
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        if [ "$c" = "'" ]; then
            quoted=$((1 - quoted))
            started=1
        elif [ $quoted = 0 ] && [[ $c == [[:blank:]] ]]; then
            [ $started = 0 ] || WORDS+=("$word")
            word=
            started=0
        else
            word+=$c
            started=1
        fi
    done
    [ $quoted = 0 ] || { echo "golden.sh: unbalanced quote in: $text" >&2; exit 2; }
    [ $started = 0 ] || WORDS+=("$word")
}

# The working files of one row, made in the run's directory (the current one).
prepare() {
    local token dest source edit
    words "$1"
    for token in "${WORDS[@]}"; do
        case $token in
        -) ;;
        presigned)
            # The pieces as the signed IFWI of the grendavale-ifwi run holds them.
            local image=$work/runs/grendavale-ifwi/examples/out/grendavale-ifwi.bin
            [ -f "$image" ] || { echo "golden.sh: 'presigned' needs the grendavale-ifwi run before it" >&2; exit 2; }
            "$python" examples/grendavale/generate.py --split-ifwi "$image" --out examples/out/presigned >/dev/null
            ;;
        zeros:*)
            dest=${token#zeros:}
            mkdir -p "$(dirname "${dest%:*}")"
            truncate -s "${dest##*:}" "${dest%:*}"
            ;;
        previous:*)
            dest=${token#previous:}
            mkdir -p "$(dirname "$dest")"
            previous_image >"$dest"
            ;;
        *'<'*)
            dest=${token%%<*}
            source=${token#*<}
            edit=
            if [[ $source == *:* ]]; then
                edit=${source#*:}
                source=${source%%:*}
            fi
            mkdir -p "$(dirname "$dest")"
            sed -e "$edit" "$source" >"$dest"
            ;;
        *)
            echo "golden.sh: unknown working file '$token'" >&2
            exit 2
            ;;
        esac
    done
}

# SHA-256 and path of every file in the run's directory; the example inputs
# are links and are not followed.
snapshot() {
    find . -type f -printf '%P\0' | sort -z | xargs -0r sha256sum --
}

escape_sed() {
    printf '%s' "$1" | sed -e 's/[]\/$*.^[]/\\&/g'
}
work_pattern=$(escape_sed "$work")
source_pattern=$(escape_sed "$source_dir")

# One captured stream as it goes into the transcript.
show_stream() {
    local file=$1
    sed -E \
        -e 's/^Build date and time: [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$/Build date and time: <BUILD DATE>/' \
        -e 's/Elapsed Stitching Time: [0-9]+\.[0-9]{2} s/Elapsed Stitching Time: <SECONDS> s/' \
        -e "s/$work_pattern\/runs\/[^/ ]*/<RUN>/g" \
        -e "s/$work_pattern/<WORK>/g" \
        -e "s/$source_pattern/<SOURCE>/g" \
        "$file"
    if [ -s "$file" ] && [ -n "$(tail -c1 "$file")" ]; then
        printf '\n<no newline at end>\n'
    fi
}

# Runs one row and writes its transcript section to standard output.
run_row() {
    local name=$1 files=$2 outputs=$3 arguments=$4
    local run_dir=$work/runs/$name
    local out=$work/streams/$name.out err=$work/streams/$name.err
    mkdir -p "$run_dir/examples/out"
    ln -s "$source_dir/examples/grendavale" "$run_dir/examples/grendavale"
    ln -s "$source_dir/examples/first-families" "$run_dir/examples/first-families"
    words "$arguments"
    local -a args=("${WORDS[@]}")
    [ "${args[*]}" != - ] || args=()
    local status=0
    (
        cd "$run_dir"
        prepare "$files"
        snapshot >"$work/streams/$name.before"
        set +e
        (exec -a kavru-stitcher "$tool" "${args[@]}" </dev/null >"$out" 2>"$err")
        echo $? >"$work/streams/$name.status"
        snapshot >"$work/streams/$name.after"
    )
    status=$(<"$work/streams/$name.status")

    printf '==== %s\n' "$name"
    printf 'command: kavru-stitcher'
    [ ${#args[@]} -eq 0 ] || printf ' %q' "${args[@]}"
    printf '\n'
    printf 'status: %s\n' "$status"
    printf -- '---- stdout\n'
    show_stream "$out"
    printf -- '---- stderr\n'
    show_stream "$err"
    printf -- '---- files\n'
    local -A before=() after=() listed=()
    local sha file
    while read -r sha file; do before[$file]=$sha; done <"$work/streams/$name.before"
    while read -r sha file; do after[$file]=$sha; done <"$work/streams/$name.after"
    words "$outputs"
    for file in "${WORDS[@]}"; do
        [ "$file" != - ] || continue
        listed[$file]=1
        if [ -n "${after[$file]:-}" ]; then
            if [ "${before[$file]:-}" = "${after[$file]}" ]; then
                printf '%s unchanged %s\n' "$file" "${after[$file]}"
            else
                printf '%s %s\n' "$file" "${after[$file]}"
            fi
        elif [ -e "$run_dir/$file" ]; then
            printf '%s not a regular file\n' "$file"
        else
            printf '%s absent\n' "$file"
        fi
    done
    # Whatever else the run wrote, changed or removed.
    for file in $(printf '%s\n' "${!after[@]}" | sort); do
        [ -n "${listed[$file]:-}" ] && continue
        if [ "${before[$file]:-}" != "${after[$file]}" ]; then
            printf 'also written: %s %s\n' "$file" "${after[$file]}"
        fi
    done
    for file in $(printf '%s\n' "${!before[@]}" | sort); do
        if [ -z "${after[$file]:-}" ]; then
            printf 'removed: %s\n' "$file"
        fi
    done
    printf '\n'
}

result=$work/transcripts.txt
{
    echo "# Golden transcripts of the runs in runs.txt, written by golden.sh --update."
    echo
    declare -A seen=()
    while IFS= read -r line; do
        case $line in '' | '#'*) continue ;; esac
        IFS='|' read -r name files outputs arguments <<<"$line"
        name=${name//[[:blank:]]/}
        if [ -z "$name" ] || [ -z "$arguments" ]; then
            echo "golden.sh: bad row: $line" >&2
            exit 2
        fi
        [ -z "${seen[$name]:-}" ] || { echo "golden.sh: two rows named $name" >&2; exit 2; }
        seen[$name]=1
        run_row "$name" "$files" "$outputs" "$arguments"
    done <"$runs_table"
} >"$result"

if [ $update = 1 ]; then
    cp "$result" "$transcripts"
    echo "golden.sh: wrote $transcripts"
    exit 0
fi
if ! diff -u --label transcripts.txt --label "runs of $tool" "$transcripts" "$result"; then
    echo "golden.sh: the runs differ from transcripts.txt (outputs and logs in $work)" >&2
    exit 1
fi
echo "golden.sh: all $(grep -c '^==== ' "$result") runs match transcripts.txt"
