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

bench_use_services VENNART_TEST_PG_PASSWORD
bench_pg_env disable

# One export of table t to FILE on CONNECTION, waited for to its end.
export_once() {
    rm -f "$2"
    bench_run_job export_start "$(jq -cn --arg c "$1" --arg p "$2" \
        '{connection_id: $c, source: {type: "table", table: "t"}, format: "csv", path: $p, overwrite: true}')"
}

# Times RUNS exports with the program, then the engine's own tool, on the open CONNECTION.
measure() {
    bench_measure_file "$1" export_start 1.2 "$3" "$run_dir/out.csv" export_once "$2" "$run_dir/out.csv"
}

format='%-10s %10s  %10s  %10s  %7s  %7s  %12s'
for rows in "${sizes[@]}"; do
    bench_size_heading "$rows"
    db=$(bench_rows_db "$rows")
    tool_csv="$bench_work/tool-out.csv"

    sqlite_tool_ms=$(bench_median_ms sh -c "sqlite3 -csv '$db' 'select * from t' > '$tool_csv'")
    bench_start_program
    opened=$(bench_open_profile "$(bench_sqlite_profile "$db")")
    measure sqlite "$(jq -r .connection_id <<<"$opened")" "$sqlite_tool_ms"
    bench_stop_program

    echo "Loading t into PostgreSQL ..."
    bench_load_pg_table "$rows"
    pg_tool_ms=$(bench_median_ms psql -X -q -c "\\copy t to '$tool_csv' csv")
    bench_start_program
    opened=$(bench_open_profile "$(bench_pg_profile disable)")
    measure postgres "$(jq -r .connection_id <<<"$opened")" "$pg_tool_ms"
    bench_stop_program
    rm -f "$tool_csv"
    psql -X -q -c "DROP TABLE IF EXISTS t" || true
done

bench_print_summary "$format" engine rows "export ms" "tool ms" ratio aim "peak memory"
