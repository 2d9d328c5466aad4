#!/bin/sh
# Runs the same recorded history through two builds of kestrow and compares what they append to the log
# and what they write: the page, the export, the report (JSON and Markdown) and `status --json`, in two
# time zones. Event ids, times and the hashes over them differ from run to run and are masked.
#
#   scripts/compare_outputs.sh OLD_KESTROW NEW_KESTROW REPO
#
# REPO is a repository with a log, such as the one the whole-log benchmark keeps
# (KESTROW_BENCH_KEEP=1 kestrow_bench --benchmark_filter=BM_WholeLogCommand/status leaves
# kestrow-whole-log-*/repo in KESTROW_BENCH_DIR). Exits 0 when everything is the same.
set -eu
old=$(realpath "$1") new=$(realpath "$2") repo=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mask() {
    sed -E -e 's/[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}/ID/g' \
        -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?(Z|[+-][0-9]{2}:[0-9]{2})/TS/g' \
        -e 's/[0-9a-f]{64}/HASH/g' -e 's/(root (<code>|`)?)[0-9a-f]{12}/\1ROOT/g' \
        -e 's/[0-9]{1,2} [A-Z][a-z]{2} [0-9]{4}, [0-9]{2}:[0-9]{2} UTC/STAMP/g' \
        -e 's/^( *[0-9]+ +)[0-9a-f]{8}( )/\1SHORT\2/' "$@"
}

run() { # build name, time zone, binary; each build runs at the same place, so paths agree
    dir="$work/run" out="$work/$1-$2"
    rm -rf "$dir"
    mkdir -p "$dir/home" "$dir/config" "$out"
    cp -a "$repo" "$dir/repo"
    rm -rf "$dir/repo/.kestrow/site"
    (
        cd "$dir/repo"
        export HOME="$dir/home" KESTROW_CONFIG_DIR="$dir/config" KESTROW_GIT_CONFIG="$dir/gitconfig" \
            GIT_CONFIG_GLOBAL="$dir/gitconfig" GIT_CONFIG_NOSYSTEM=1 TZ="$2" KESTROW_OPENER=true
        : >"$dir/gitconfig"
        k=$3
        "$k" analyze >"$dir/analyze.txt"
        "$k" summarize >"$dir/summarize.txt"
        "$k" open --print >/dev/null
        cp .kestrow/site/index.html "$dir/page.html"
        "$k" export "$dir/export.json" >/dev/null
        "$k" export >"$dir/export-stdout.json"
        "$k" export --report "$dir/report.json" >/dev/null
        "$k" export --report --md "$dir/report.md" >/dev/null
        "$k" status --json >"$dir/status.json" || true
        "$k" log >"$dir/log.txt"
        sqlite3 .kestrow/log.db "SELECT seq, kind, commit_sha, payload FROM events ORDER BY seq" >"$dir/events.txt"
    )
    for f in "$dir"/*.txt "$dir"/*.json "$dir"/*.md "$dir"/*.html; do mask "$f" >"$out/$(basename "$f").masked"; done
}

status=0
for tz in Europe/Berlin America/Los_Angeles; do
    run old "$tz" "$old"
    run new "$tz" "$new"
    for f in "$work/old-$tz"/*.masked; do
        name=$(basename "$f")
        if ! cmp -s "$f" "$work/new-$tz/$name"; then
            echo "differs in $tz: ${name%.masked}"
            diff "$f" "$work/new-$tz/$name" | head -20
            status=1
        fi
    done
    echo "compared $(ls "$work/old-$tz"/*.masked | wc -l) outputs in $tz"
done
exit $status
