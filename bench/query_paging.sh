#!/usr/bin/env bash
# Paging benchmark: builds the Release program and the benchmark client, generates (once) a SQLite table
# of each size asked for, starts the program headless, saves and opens a SQLite profile over IPC, runs
# bench/ipc_bench against it, times the sqlite3 command-line shell on the same file, and reports the
# program's peak resident memory. See bench/README.md.
#
#   bench/query_paging.sh [--mode query|browse] [--runs N] [--scan-runs N] [ROWS ...]
#
# ROWS defaults to 100000 1000000. Environment: VENNART_BENCH_BUILD_DIR (default build-bench in the
# repository), VENNART_BENCH_DIR (generated files and run folders, default ~/.cache/vennart-bench).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck disable=SC1091
. "$here/../scripts/lib.sh"

usage() {
    echo "usage: bench/query_paging.sh [--mode query|browse] [--runs N] [--scan-runs N] [ROWS ...]" >&2
    exit 2
}
is_count() { case "$1" in '' | *[!0-9]*) return 1 ;; *) [ "$1" -ge 1 ] ;; esac }

mode=query
runs=5
scan_runs=3
sizes=()
while [ $# -gt 0 ]; do
    case "$1" in
        --mode)
            case "${2:-}" in query | browse) mode=$2 ;; *) usage ;; esac
            shift 2 ;;
        --runs) is_count "${2:-}" || usage; runs=$2; shift 2 ;;
        --scan-runs) is_count "${2:-}" || usage; scan_runs=$2; shift 2 ;;
        -h | --help) usage ;;
        *) is_count "$1" || usage; sizes+=("$1"); shift ;;
    esac
done
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)

build_dir=${VENNART_BENCH_BUILD_DIR:-$VENNART_ROOT/build-bench}
work=${VENNART_BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vennart-bench}
mkdir -p "$work"

vennart_install_packages
echo "Building the Release program and the benchmark client in $build_dir ..."
# g++ 12 at -O3 reports string copies of impossible length inside libstdc++'s `"text" + std::string`
# (known false alarms of that compiler's object-size tracking); they stay warnings in this build. The
# folder is configured on every run so that it is sure to be a Release build.
if ! { cmake -S "$VENNART_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVENNART_BUILD_TESTS=OFF \
    "-DCMAKE_CXX_FLAGS=-Wno-error=stringop-overflow -Wno-error=array-bounds" &&
    ninja -C "$build_dir" vennart ipc_bench; } >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    echo "The build failed (output above, also in $work/build.log)." >&2
    exit 1
fi
program="$build_dir/app/vennart"
client="$build_dir/bench/ipc_bench"

# Median wall time in milliseconds of RUNS runs of the sqlite3 shell, after one run that warms the cache.
# Options for the shell (such as -json) come before the file.
cli_ms() {
    local opts=() i start end
    while [ "${1:-}" != "${1#-}" ]; do opts+=("$1"); shift; done
    local db=$1 sql=$2
    sqlite3 "${opts[@]}" "$db" "$sql" >/dev/null
    for ((i = 0; i < runs; i++)); do
        start=$(date +%s%N)
        sqlite3 "${opts[@]}" "$db" "$sql" >/dev/null
        end=$(date +%s%N)
        echo $(((end - start) / 1000))
    done | sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m / 1000 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
# The median of a figure printed by the client.
figure() { awk -v name="$1" '$1 == name { print $2 }' "$2"; }
vm_kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status" 2>/dev/null || true; }
mib() { awk -v k="${1:-0}" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

start_pid=""
run_dir=""
stop_program() {
    if [ -n "$start_pid" ]; then
        kill -TERM "$start_pid" 2>/dev/null || true
        wait "$start_pid" 2>/dev/null || true
        start_pid=""
    fi
    # The ready file holds the session token: nothing of a run is kept.
    [ -n "$run_dir" ] && rm -rf "$run_dir"
    run_dir=""
}
trap stop_program EXIT
trap 'exit 130' INT TERM

summary=()
status=0
# The machine may be shared: the load beside the figures tells how far to trust them.
echo "load at start: $(uptime)"
for rows in "${sizes[@]}"; do
    echo
    echo "== $rows rows, mode $mode"
    db="$work/rows-$rows.db"
    if [ ! -f "$db" ]; then
        echo "Generating $db ..."
        "$here/make_rows_db" "$rows" "$db"
    fi

    run_dir=$(mktemp -d "$work/run.XXXXXX")
    chmod 700 "$run_dir"
    ready="$run_dir/ready"
    VENNART_PROGRAM="$program" VENNART_DATA_DIR="$run_dir/data" \
        "$VENNART_ROOT/scripts/start" --headless --ready-file "$ready" >"$run_dir/program.log" 2>&1 &
    start_pid=$!
    for ((i = 0; i < 300; i++)); do
        [ -s "$ready" ] && break
        kill -0 "$start_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -s "$ready" ]; then
        echo "The program did not start; its output:" >&2
        cat "$run_dir/program.log" >&2
        exit 1
    fi
    export VENNART_READY_FILE="$ready"
    app_pid=$(jq -r .pid "$ready")

    profile_args=$(jq -cn --arg path "$db" '{request: {name: "bench", engine: "sqlite", sqlite_path: $path}}')
    if ! profile=$("$VENNART_ROOT/scripts/ipc" connection_upsert "$profile_args"); then
        echo "connection_upsert failed: $profile" >&2
        exit 1
    fi
    profile_id=$(jq -r .id <<<"$profile")
    if ! opened=$("$VENNART_ROOT/scripts/ipc" connection_open "$(jq -cn --arg id "$profile_id" '{id: $id}')"); then
        echo "connection_open failed: $opened" >&2
        exit 1
    fi
    connection_id=$(jq -r .connection_id <<<"$opened")
    hwm_open=$(vm_kib "$app_pid" VmHWM)
    echo "program pid $app_pid, connection $connection_id; peak resident memory after open: $(mib "$hwm_open")"

    out="$run_dir/client.out"
    position=$((rows * 9 / 10))
    client_status=0
    "$client" --ready-file "$ready" --connection "$connection_id" --mode "$mode" --rows "$rows" \
        --position "$position" --runs "$runs" --scan-runs "$scan_runs" | tee "$out" || client_status=$?
    hwm=$(vm_kib "$app_pid" VmHWM)
    rss=$(vm_kib "$app_pid" VmRSS)
    echo "peak resident memory (VmHWM) after the run: $(mib "$hwm") (resident now: $(mib "$rss"))"
    if [ "$client_status" -ne 0 ]; then
        echo "The benchmark client failed (exit $client_status): the commands it needs do not answer yet." >&2
        status=1
        stop_program
        continue
    fi

    if [ "$mode" = query ]; then
        cli=$(cli_ms "$db" "select * from t")
        cli_json=$(cli_ms -json "$db" "select * from t")
        all=$(figure all_pages_ms "$out")
        first=$(figure first_page_ms "$out")
        echo "sqlite3 shell, select * from t > /dev/null: list mode $cli ms, -json $cli_json ms (medians of $runs runs)"
        echo "all pages / sqlite3 list mode: $(ratio "$all" "$cli") (aim: 1.5, at most 2); / sqlite3 -json: $(ratio "$all" "$cli_json") (aim: below 1)"
        echo "first page: $first ms (aim: under 10 ms)"
        summary+=("$(printf '%10s  %10s  %12s  %10s  %10s  %7s  %7s  %12s' "$rows" "$first" "$all" "$cli" "$cli_json" \
            "$(ratio "$all" "$cli")" "$(ratio "$all" "$cli_json")" "$(mib "$hwm")")")
    else
        first=$(figure browse_first_page_ms "$out")
        keyset=$(figure browse_keyset_page_ms "$out")
        offset=$(figure browse_offset_page_ms "$out")
        cli_first=$(cli_ms "$db" "select * from t order by id limit 1001 offset 0")
        cli_keyset=$(cli_ms "$db" "select * from t where id > $position order by id limit 1001")
        cli_offset=$(cli_ms "$db" "select * from t order by id limit 1001 offset $position")
        echo "sqlite3 shell (whole process), first page: $cli_first ms; after id $position: $cli_keyset ms; offset $position: $cli_offset ms"
        echo "ratios to the shell: first $(ratio "$first" "$cli_first"), keyset $(ratio "$keyset" "$cli_keyset"), offset $(ratio "$offset" "$cli_offset")"
        echo "keyset page / first page: $(ratio "$keyset" "$first") (aim: about 1); offset page / first page: $(ratio "$offset" "$first")"
        summary+=("$(printf '%10s  %10s  %10s  %10s  %12s' "$rows" "$first" "$keyset" "$offset" "$(mib "$hwm")")")
    fi
    stop_program
done

if [ ${#summary[@]} -gt 0 ]; then
    echo
    if [ "$mode" = query ]; then
        printf '%10s  %10s  %12s  %10s  %10s  %7s  %7s  %12s\n' rows "first ms" "all pages ms" "list ms" "json ms" \
            "/list" "/json" "peak memory"
    else
        printf '%10s  %10s  %10s  %10s  %12s\n' rows "first ms" "keyset ms" "offset ms" "peak memory"
    fi
    printf '%s\n' "${summary[@]}"
fi
echo "load at end: $(uptime)"
exit $status
