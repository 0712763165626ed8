#!/usr/bin/env bash
# CSV import benchmark: writes a CSV file of N rows, imports it with import_csv_apply into a new table of a
# SQLite file and of the test services' PostgreSQL and MariaDB, and beside each times the database's own tool
# on the same file (`sqlite3 DB ".import --csv FILE t"`, `psql -c "\copy t from FILE csv header"`,
# `LOAD DATA LOCAL INFILE` through the mariadb client). Prints one table of the times, their ratios with the
# aims, the program's resident memory before and at its peak during each import, and the servers' commit
# settings. See bench/README.md.
#
#   bench/csv_import.sh [ROWS ...]          ROWS defaults to 1000000
#
# Uses the services of VENNART_TEST_PG_* and VENNART_TEST_MARIADB_* when set (source DIR/env of
# `scripts/test-services start DIR`); otherwise starts them in a folder of its own and stops them at the end,
# in the servers' durable defaults when VENNART_TEST_DURABLE=1 (every commit waits for the disk) and in the
# tests' configuration (it does not) otherwise. The settings column reads what the servers say they run with.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck disable=SC1091
. "$here/../scripts/lib.sh"
# shellcheck disable=SC1091
. "$here/bench_lib.sh"

usage() {
    echo "usage: bench/csv_import.sh [ROWS ...]" >&2
    exit 2
}
sizes=()
for arg in "$@"; do
    bench_is_count "$arg" || usage
    sizes+=("$arg")
done
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000)

bench_build

bench_use_services VENNART_TEST_PG_PASSWORD
bench_pg_env require
# Services of its own log no statement: the tests' general log would time the writing of every row twice.
if [ -n "$bench_services_dir" ]; then
    mariadb --no-defaults --socket="$VENNART_TEST_MARIADB_SOCKET" -uroot -e "SET GLOBAL general_log = OFF"
fi

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# id, qty, price, a note of about 60 characters with a comma and a quote now and then, and a timestamp.
write_csv() {
    awk -v n="$1" 'BEGIN {
        srand(42)
        print "id,qty,price,note,created_at"
        for (i = 1; i <= n; i++) {
            note = "note " i " abcdefghijklmnopqrstuvwxyz0123456789"
            if (i % 7 == 0) note = "\"with, comma and \"\"quote\"\" " i "\""
            printf "%d,%d,%.2f,%s,2024-01-%02d %02d:%02d:00\n", i, int(rand() * 1000), rand() * 100, note, i % 28 + 1, i % 24, i % 60
        }
    }' >"$2"
}

columns='[{"source":"id","target":"id","type_kind":"Number","type_name":"BIGINT"},
 {"source":"qty","target":"qty","type_kind":"Number","type_name":"BIGINT"},
 {"source":"price","target":"price","type_kind":"Number","type_name":"DOUBLE PRECISION"},
 {"source":"note","target":"note","type_kind":"Text","type_name":"TEXT"},
 {"source":"created_at","target":"created_at","type_kind":"Time","type_name":"TIMESTAMP"}]'

pg_settings="fsync $(psql -X -At -c "SHOW fsync"), synchronous_commit $(psql -X -At -c "SHOW synchronous_commit")"
mariadb_settings="innodb_flush_log_at_trx_commit $(bench_mariadb -N -e "SELECT @@innodb_flush_log_at_trx_commit"), general_log $(bench_mariadb -N -e "SELECT @@general_log")"
sqlite_settings="the program's WAL, synchronous NORMAL; the shell's defaults"

format='%-10s %9s  %9s  %-16s %9s  %6s  %5s  %9s  %9s  %s'
# Starts a fresh program, opens PROFILE, imports the file into TABLE, and adds the line of ENGINE beside the
# tool's TOOL_MS with the ratio's AIM: import ms, resident memory before the import and at the peak.
measure() {
    local engine=$1 profile=$2 table=$3 tool=$4 tool_ms=$5 aim=$6 settings=$7 connection rss ms hwm
    bench_start_program
    connection=$(bench_open_profile "$profile" | jq -r .connection_id)
    rss=$(bench_vm_kib "$app_pid" VmRSS)
    ms=$(bench_run_job import_csv_apply "$(jq -cn --arg c "$connection" --arg p "$csv" --arg t "$table" \
        --argjson cols "$columns" '{connection_id: $c, path: $p, target: {table: $t, mode: "create"}, columns: $cols}')")
    hwm=$(bench_vm_kib "$app_pid" VmHWM)
    bench_stop_program
    echo "$engine: import_csv_apply $ms ms, $tool $tool_ms ms, ratio $(bench_ratio "$ms" "$tool_ms") (aim: $aim)," \
        "resident memory $(bench_mib "$rss") before, peak $(bench_mib "$hwm")"
    bench_add_summary "$format" "$engine" "$rows" "$ms" "$tool" "$tool_ms" "$(bench_ratio "$ms" "$tool_ms")" "$aim" \
        "$(bench_mib "$rss")" "$(bench_mib "$hwm")" "$settings"
}

for rows in "${sizes[@]}"; do
    bench_size_heading "$rows"
    csv="$bench_work/import-$rows.csv"
    [ -s "$csv" ] || write_csv "$rows" "$csv"
    echo "file: $(du -h "$csv" | cut -f1)"

    db="$bench_work/import-$rows.db"
    tool_db="$bench_work/import-tool-$rows.db"
    rm -f "$db" "$tool_db"
    started=$(now_ms)
    sqlite3 "$tool_db" ".import --csv $csv t"
    tool_ms=$(($(now_ms) - started))
    rm -f "$tool_db"
    measure sqlite "$(bench_sqlite_profile "$db")" t "sqlite3 .import" "$tool_ms" "-" "$sqlite_settings"
    rm -f "$db"

    psql -X -q -c "DROP TABLE IF EXISTS bench_import, bench_copy"
    psql -X -q -c "CREATE TABLE bench_copy (id bigint, qty bigint, price double precision, note text, created_at timestamp)"
    started=$(now_ms)
    psql -X -q -c "\\copy bench_copy from '$csv' csv header"
    tool_ms=$(($(now_ms) - started))
    measure postgres "$(bench_pg_profile require)" bench_import "psql \\copy" "$tool_ms" "<= 3" "$pg_settings"
    psql -X -q -c "DROP TABLE IF EXISTS bench_import, bench_copy"

    bench_mariadb -e "DROP TABLE IF EXISTS bench_import, bench_copy"
    bench_mariadb -e "CREATE TABLE bench_copy (id BIGINT, qty BIGINT, price DOUBLE, note TEXT, created_at TIMESTAMP NULL)"
    started=$(now_ms)
    bench_mariadb --local-infile=1 -e "LOAD DATA LOCAL INFILE '$csv' INTO TABLE bench_copy
        FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' IGNORE 1 LINES"
    tool_ms=$(($(now_ms) - started))
    measure mariadb "$(bench_mysql_profile require)" bench_import "LOAD DATA" "$tool_ms" "<= 2" "$mariadb_settings"
    bench_mariadb -e "DROP TABLE IF EXISTS bench_import, bench_copy"
done

bench_print_summary "$format" engine rows "import ms" tool "tool ms" ratio aim "rss before" "peak rss" "server settings"
