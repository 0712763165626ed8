#!/usr/bin/env bash
# PostgreSQL paging benchmark: loads a table of N rows with COPY into the test services' PostgreSQL, starts
# the Release program headless, opens a PostgreSQL profile over IPC, runs bench/ipc_bench (first page and
# all pages of `SELECT * FROM "t"` at 1000 rows a page), times `psql -At -c "select * from t" > /dev/null`
# on the same table, and reports the program's peak resident memory. See bench/README.md.
#
#   bench/pg_paging.sh [--runs N] [--scan-runs N] [ROWS ...]
#
# ROWS defaults to 100000 1000000. Uses the services described by the VENNART_TEST_PG_* variables when
# they are set (source DIR/env of a running `scripts/test-services start DIR`); otherwise starts the test
# services in a folder of its own (as root) and stops them at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck disable=SC1091
. "$here/../scripts/lib.sh"

usage() {
    echo "usage: bench/pg_paging.sh [--runs N] [--scan-runs N] [ROWS ...]" >&2
    exit 2
}
is_count() { case "$1" in '' | *[!0-9]*) return 1 ;; *) [ "$1" -ge 1 ] ;; esac }

runs=5
scan_runs=3
sizes=()
while [ $# -gt 0 ]; do
    case "$1" in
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
if ! { cmake -S "$VENNART_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVENNART_BUILD_TESTS=OFF \
    "-DCMAKE_CXX_FLAGS=-Wno-error=stringop-overflow -Wno-error=array-bounds" &&
    ninja -C "$build_dir" ${VENNART_BUILD_JOBS:+-j "$VENNART_BUILD_JOBS"} vennart ipc_bench; } >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    echo "The build failed (output above, also in $work/build.log)." >&2
    exit 1
fi
program="$build_dir/app/vennart"
client="$build_dir/bench/ipc_bench"

services=""
start_pid=""
run_dir=""
cleanup() {
    if [ -n "$start_pid" ]; then
        kill -TERM "$start_pid" 2>/dev/null || true
        wait "$start_pid" 2>/dev/null || true
    fi
    # The ready file holds the session token: nothing of a run is kept.
    [ -n "$run_dir" ] && rm -rf "$run_dir"
    if [ -n "$services" ]; then
        "$VENNART_ROOT/scripts/test-services" stop "$services" >/dev/null 2>&1 || true
        rm -rf "$services"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -z "${VENNART_TEST_PG_PORT:-}" ] || [ -z "${VENNART_TEST_PG_PASSWORD:-}" ]; then
    services=$(mktemp -d /tmp/vennart-bench-svc.XXXXXX)
    chmod 755 "$services"
    "$VENNART_ROOT/scripts/test-services" start "$services"
    # shellcheck disable=SC1091
    . "$services/env"
fi
export PGHOST=$VENNART_TEST_PG_HOST PGPORT=$VENNART_TEST_PG_PORT PGUSER=$VENNART_TEST_PG_USER
export PGPASSWORD=$VENNART_TEST_PG_PASSWORD PGDATABASE=$VENNART_TEST_PG_DATABASE PGSSLMODE=require

psql_ms() {
    local sql=$1 i start end
    psql -X -At -c "$sql" >/dev/null
    for ((i = 0; i < runs; i++)); do
        start=$(date +%s%N)
        psql -X -At -c "$sql" >/dev/null
        end=$(date +%s%N)
        echo $(((end - start) / 1000))
    done | sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m / 1000 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
figure() { awk -v name="$1" '$1 == name { print $2 }' "$2"; }
vm_kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status" 2>/dev/null || true; }
mib() { awk -v k="${1:-0}" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

# The SQLite benchmark's table: id 1..N, qty, price, a note of about 100 characters and a timestamp, about
# one value in ten of each non-key column NULL.
load_table() {
    local rows=$1
    psql -X -q -v ON_ERROR_STOP=1 -c "DROP TABLE IF EXISTS t" \
        -c "CREATE TABLE t (id integer PRIMARY KEY, qty integer, price double precision, note text, created_at timestamp)"
    awk -v n="$rows" 'BEGIN {
        srand(42)
        pad = "abcdefghijklmnopqrstuvwxyz0123456789 abcdefghijklmnopqrstuvwxyz0123456789 abcdefghijklmnopqrstuvwx"
        for (i = 1; i <= n; i++) {
            qty = (i % 10 == 1) ? "" : int(rand() * 1000)
            price = (i % 10 == 2) ? "" : sprintf("%.2f", rand() * 10000)
            note = (i % 10 == 3) ? "" : "note " i " " pad
            ts = (i % 10 == 4) ? "" : sprintf("2024-%02d-%02d %02d:%02d:%02d", i % 12 + 1, i % 28 + 1, i % 24, i % 60, i % 60)
            printf "%d,%s,%s,%s,%s\n", i, qty, price, note, ts
        }
    }' | psql -X -q -v ON_ERROR_STOP=1 -c "COPY t FROM STDIN (FORMAT csv)"
    psql -X -q -c "VACUUM ANALYZE t"
}

summary=()
status=0
load=$(cut -d ' ' -f 1-3 /proc/loadavg)
for rows in "${sizes[@]}"; do
    echo
    echo "== $rows rows (load average before: $(cut -d ' ' -f 1-3 /proc/loadavg))"
    echo "Loading t with COPY ..."
    load_table "$rows"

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

    profile_args=$(jq -cn --arg host "$VENNART_TEST_PG_HOST" --argjson port "$VENNART_TEST_PG_PORT" \
        --arg user "$VENNART_TEST_PG_USER" --arg db "$VENNART_TEST_PG_DATABASE" --arg pw "$VENNART_TEST_PG_PASSWORD" \
        '{request: {name: "bench", engine: "postgres", host: $host, port: $port, username: $user, database: $db,
                    ssl_mode: "require", password: $pw}}')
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
    echo "program pid $app_pid, connection $connection_id, TLS $(jq -r .tls.state <<<"$opened")"

    out="$run_dir/client.out"
    client_status=0
    "$client" --ready-file "$ready" --connection "$connection_id" --mode query --rows "$rows" \
        --runs "$runs" --scan-runs "$scan_runs" | tee "$out" || client_status=$?
    hwm=$(vm_kib "$app_pid" VmHWM)
    echo "peak resident memory (VmHWM) after the run: $(mib "$hwm")"
    # Read before the run's folder goes.
    all=$(figure all_pages_ms "$out")
    first=$(figure first_page_ms "$out")
    kill -TERM "$start_pid" 2>/dev/null || true
    wait "$start_pid" 2>/dev/null || true
    start_pid=""
    rm -rf "$run_dir"
    run_dir=""
    if [ "$client_status" -ne 0 ]; then
        echo "The benchmark client failed (exit $client_status)." >&2
        status=1
        continue
    fi
    cli=$(psql_ms "select * from t")
    echo "psql -At -c \"select * from t\" > /dev/null (TLS, whole process): $cli ms (median of $runs runs)"
    echo "all pages / psql: $(ratio "$all" "$cli") (aim: at most 2); first page: $first ms (aim: under 50 ms)"
    summary+=("$(printf '%10s  %10s  %12s  %10s  %7s  %12s' "$rows" "$first" "$all" "$cli" "$(ratio "$all" "$cli")" \
        "$(mib "$hwm")")")
done

echo
echo "load average at the start: $load; at the end: $(cut -d ' ' -f 1-3 /proc/loadavg); $(nproc) cores"
printf '%10s  %10s  %12s  %10s  %7s  %12s\n' rows "first ms" "all pages ms" "psql ms" ratio "peak memory"
printf '%s\n' "${summary[@]}"
psql -X -q -c "DROP TABLE IF EXISTS t" || true
exit $status
