#!/usr/bin/env bash
# test-under-load.sh [BUILD] [RUNS]: the whole suite of a built tree, RUNS times in a row (3 when
# not given), with every core kept busy by a CPU load (stress-ng), as on a shared machine or a
# busy CI runner.  Each run's failures are listed by test name; the status is 0 only when every
# run passed.  Not part of .ci/run: it is the check that the suite does not depend on pacing.
#   BUILD       a configured build folder (default build); it is brought up to date first
#   TEST_JOBS   tests at once (default: the number of cores, as make test runs them)
#   LOAD_CPUS   CPU load workers (default: the number of cores)
# A sanitizer build runs with CI's settings unless ASAN_OPTIONS / UBSAN_OPTIONS are set.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
runs=${2:-3}
cores=$(nproc)
jobs=${TEST_JOBS:-$cores}
cpus=${LOAD_CPUS:-$cores}
case $build in /*) ;; *) build=$top/$build ;; esac

if ! command -v stress-ng >/dev/null 2>&1; then
    echo "stress-ng is missing: run scripts/install-deps.sh" >&2
    exit 2
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "$build is not a configured build folder (cmake -S . -B $build first)" >&2
    exit 2
fi
cmake --build "$build" -j "$jobs" >/dev/null || { echo "the build failed" >&2; exit 2; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

load_pid=
stop_load() {
    if [ -n "$load_pid" ]; then
        kill -TERM "$load_pid" 2>/dev/null
        wait "$load_pid" 2>/dev/null
        load_pid=
    fi
}
trap stop_load EXIT
trap 'exit 130' INT TERM

logs=$build/Testing/under-load
mkdir -p "$logs"
failed_runs=0
for run in $(seq 1 "$runs"); do
    # Its own time bound too, so a load left behind by a killed script ends by itself.
    stress-ng --cpu "$cpus" --timeout 3600s --quiet &
    load_pid=$!
    log=$logs/run-$run.log
    start=$(date +%s)
    (cd "$build" && ctest --output-on-failure -j "$jobs" >"$log" 2>&1)
    rc=$?
    load=$(cut -d' ' -f1 /proc/loadavg)
    stop_load
    took=$(( $(date +%s) - start ))
    failures=$(sed -n '/^The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' |
               sed -E 's/^[[:space:]]+[0-9]+ - //')
    if [ "$rc" = 0 ]; then
        echo "run $run of $runs: passed in ${took}s (load $load on $cores cores)"
    else
        failed_runs=$((failed_runs + 1))
        echo "run $run of $runs: FAILED in ${took}s (load $load on $cores cores); log: $log"
        if [ -n "$failures" ]; then
            printf '%s\n' "$failures" | sed 's/^/    /'
        else
            echo "    (no failed test listed; ctest exited $rc)"
        fi
    fi
done
if [ "$failed_runs" = 0 ]; then
    echo "$runs runs in a row passed under load"
    exit 0
fi
echo "$failed_runs of $runs runs failed under load"
exit 1
