#!/bin/sh
# make test-repeat: the whole suite of an already built tree, run after run on a busy machine,
# to bring out cases that pass only when they are not crowded.
#   test-repeat.sh JOBS LOAD BUILD RUNS [BUILD RUNS]...
# LOAD busy loops run the whole time and end with this script, by their process ids, on
# success, on failure and on Ctrl-C alike. Each BUILD's suite runs RUNS times with ctest -j
# JOBS; the first failing run stops everything and shows what failed.
set -u

jobs=$1
load=$2
shift 2

loops=""
stop_load() {
    if [ -n "$loops" ]; then
        # shellcheck disable=SC2086
        kill $loops 2> /dev/null
        # shellcheck disable=SC2086
        wait $loops 2> /dev/null
        loops=""
    fi
}
trap 'stop_load' EXIT
trap 'stop_load; trap - EXIT; exit 130' INT
trap 'stop_load; trap - EXIT; exit 143' TERM

i=0
while [ "$i" -lt "$load" ]; do
    sh -c 'while :; do :; done' &
    loops="$loops $!"
    i=$((i + 1))
done
echo "test-repeat: $load busy loops running, ctest -j $jobs"

while [ "$#" -ge 2 ]; do
    build=$1
    runs=$2
    shift 2
    log=$build/test-repeat.log
    run=1
    while [ "$run" -le "$runs" ]; do
        start=$(date +%s)
        if (cd "$build" && ctest --output-on-failure -j "$jobs") > "$log" 2>&1; then
            echo "$build: run $run of $runs passed ($(($(date +%s) - start)) s)"
        else
            # The output of the failed cases and the summary; the passing lines are left out.
            grep -v -e '^ *Start  *[0-9]*: ' -e ' Passed  *[0-9.]* sec$' "$log"
            echo "$build: run $run of $runs failed; $((run - 1)) of $runs runs passed" \
                "(the whole output is in $log)"
            exit 1
        fi
        run=$((run + 1))
    done
    echo "$build: $runs of $runs runs passed"
done
