#!/usr/bin/env bash
# Backup benchmark: a logical_sql backup of the PostgreSQL table `t` of N rows beside
# `pg_dump --inserts -t t`, and a sqlite_file backup of the SQLite benchmark file of N rows (about 140 MB
# at a million) beside `sqlite3 FILE ".backup OUT"`; reports the medians, their ratios and the program's
# peak resident memory after each. See bench/README.md.
#
#   bench/backup.sh [--runs N] [ROWS ...]
#
# ROWS defaults to 100000 1000000. PostgreSQL is that of the VENNART_TEST_PG_* variables when they are set
# (source DIR/env of a running `scripts/test-services start DIR`); otherwise the test services are started
# in a folder of their own and stopped at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck disable=SC1091
. "$here/../scripts/lib.sh"
# shellcheck disable=SC1091
. "$here/bench_lib.sh"

usage() {
    echo "usage: bench/backup.sh [--runs N] [ROWS ...]" >&2
    exit 2
}

bench_parse_args "$@"

bench_build

bench_use_services VENNART_TEST_PG_PASSWORD
bench_pg_env disable

# One backup of table t (a logical_sql backup names it; a sqlite_file one copies the file) of CONNECTION
# in MODE to FILE, waited for to its end.
backup_once() {
    rm -f "$3"
    bench_run_job backup_start "$(jq -cn --arg c "$1" --arg m "$2" --arg p "$3" \
        '{connection_id: $c, mode: $m, path: $p, tables: [{table: "t"}], overwrite: true}')"
}

# Times RUNS backups with the program beside the tool's median, on the open CONNECTION.
measure() {
    bench_measure_file "$1" "backup_start $3" 1.5 "$4" "$run_dir/backup.out" backup_once "$2" "$3" "$run_dir/backup.out"
}

format='%-10s %10s  %10s  %10s  %7s  %7s  %12s'
for rows in "${sizes[@]}"; do
    bench_size_heading "$rows"
    db=$(bench_rows_db "$rows")
    tool_out="$bench_work/tool-backup.out"

    sqlite_tool_ms=$(bench_median_ms sh -c "rm -f '$tool_out' && sqlite3 '$db' \".backup '$tool_out'\"")
    bench_start_program
    opened=$(bench_open_profile "$(bench_sqlite_profile "$db")")
    measure sqlite "$(jq -r .connection_id <<<"$opened")" sqlite_file "$sqlite_tool_ms"
    bench_stop_program

    echo "Loading t into PostgreSQL ..."
    bench_load_pg_table "$rows"
    pg_tool_ms=$(bench_median_ms sh -c "pg_dump --no-password --inserts -t t -f '$tool_out'")
    bench_start_program
    opened=$(bench_open_profile "$(bench_pg_profile disable)")
    measure postgres "$(jq -r .connection_id <<<"$opened")" logical_sql "$pg_tool_ms"
    bench_stop_program
    rm -f "$tool_out"
    psql -X -q -c "DROP TABLE IF EXISTS t" || true
done

bench_print_summary "$format" engine rows "backup ms" "tool ms" ratio aim "peak memory"
