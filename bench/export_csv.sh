#!/usr/bin/env bash
# CSV export benchmark: exports table `t` of N rows with export_start (SQLite file and PostgreSQL) and waits
# for the job's end record, beside `sqlite3 -csv db "select * from t" > out.csv` and
# `psql -c "\copy t to out.csv csv"`; reports the medians, their ratios and the program's peak resident
# memory. See bench/README.md.
#
#   bench/export_csv.sh [--runs N] [ROWS ...]
#
# ROWS defaults to 100000 1000000. PostgreSQL is that of the VENNART_TEST_PG_* variables when they are set (source
# DIR/env of a running `scripts/test-services start DIR`); otherwise the test services are started in a
# folder of their own and stopped at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck disable=SC1091
. "$here/../scripts/lib.sh"
# shellcheck disable=SC1091
. "$here/bench_lib.sh"

usage() {
    echo "usage: bench/export_csv.sh [--runs N] [ROWS ...]" >&2
    exit 2
}

bench_parse_args "$@"

bench_build

services=""
cleanup() {
    bench_stop_program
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
export PGPASSWORD=$VENNART_TEST_PG_PASSWORD PGDATABASE=$VENNART_TEST_PG_DATABASE PGSSLMODE=disable

# One export of table t to FILE on CONNECTION, waited for to its end.
export_once() {
    rm -f "$2"
    bench_run_job export_start "$(jq -cn --arg c "$1" --arg p "$2" \
        '{connection_id: $c, source: {type: "table", table: "t"}, format: "csv", path: $p, overwrite: true}')"
}

# Times RUNS exports with the program, then the engine's own tool, on the open CONNECTION.
measure() {
    local label=$1 connection=$2 tool_ms=$3 out="$run_dir/out.csv" ms hwm
    ms=$(bench_median_ms export_once "$connection" "$out")
    hwm=$(bench_vm_kib "$app_pid" VmHWM)
    echo "$label: export_start $ms ms, tool $tool_ms ms, ratio $(bench_ratio "$ms" "$tool_ms") (aim: at most 1.2)," \
        "file $(stat -c %s "$out") bytes, peak resident memory $(bench_mib "$hwm")"
    summary+=("$(printf '%-10s %10s  %10s  %10s  %7s  %12s' "$label" "$rows" "$ms" "$tool_ms" \
        "$(bench_ratio "$ms" "$tool_ms")" "$(bench_mib "$hwm")")")
}

load_pg_table() {
    local rows=$1
    psql -X -q -v ON_ERROR_STOP=1 -c "DROP TABLE IF EXISTS t" \
        -c "CREATE TABLE t (id integer PRIMARY KEY, qty integer, price double precision, note text, created_at timestamp)"
    "$VENNART_ROOT/bench/make_rows_db" "$rows" "$bench_work/pg-rows-$rows.db"
    sqlite3 -csv "$bench_work/pg-rows-$rows.db" "select * from t" |
        psql -X -q -v ON_ERROR_STOP=1 -c "COPY t FROM STDIN (FORMAT csv)"
    rm -f "$bench_work/pg-rows-$rows.db"
    psql -X -q -c "VACUUM ANALYZE t"
}

summary=()
load=$(cut -d ' ' -f 1-3 /proc/loadavg)
for rows in "${sizes[@]}"; do
    echo
    echo "== $rows rows (load average before: $(cut -d ' ' -f 1-3 /proc/loadavg))"
    db="$bench_work/rows-$rows.db"
    [ -f "$db" ] || "$VENNART_ROOT/bench/make_rows_db" "$rows" "$db"
    tool_csv="$bench_work/tool-out.csv"

    sqlite_tool_ms=$(bench_median_ms sh -c "sqlite3 -csv '$db' 'select * from t' > '$tool_csv'")
    bench_start_program
    opened=$(bench_open_profile "$(jq -cn --arg p "$db" '{request: {name: "bench", engine: "sqlite", sqlite_path: $p}}')")
    measure sqlite "$(jq -r .connection_id <<<"$opened")" "$sqlite_tool_ms"
    bench_stop_program

    echo "Loading t into PostgreSQL ..."
    load_pg_table "$rows"
    pg_tool_ms=$(bench_median_ms psql -X -q -c "\\copy t to '$tool_csv' csv")
    bench_start_program
    opened=$(bench_open_profile "$(jq -cn --arg host "$VENNART_TEST_PG_HOST" --argjson port "$VENNART_TEST_PG_PORT" \
        --arg user "$VENNART_TEST_PG_USER" --arg db "$VENNART_TEST_PG_DATABASE" --arg pw "$VENNART_TEST_PG_PASSWORD" \
        '{request: {name: "bench", engine: "postgres", host: $host, port: $port, username: $user, database: $db,
                    ssl_mode: "disable", password: $pw}}')")
    measure postgres "$(jq -r .connection_id <<<"$opened")" "$pg_tool_ms"
    bench_stop_program
    rm -f "$tool_csv"
    psql -X -q -c "DROP TABLE IF EXISTS t" || true
done

echo
echo "load average at the start: $load; at the end: $(cut -d ' ' -f 1-3 /proc/loadavg); $(nproc) cores"
printf '%-10s %10s  %10s  %10s  %7s  %12s\n' engine rows "export ms" "tool ms" ratio "peak memory"
printf '%s\n' "${summary[@]}"
