#!/usr/bin/env bash
# CSV import benchmark: writes a CSV file of N rows, imports it with import_csv_apply into a new table of a
# SQLite file and of the test services' PostgreSQL and MariaDB, and beside each times the database's own tool
# on the same file (`sqlite3 DB ".import --csv FILE t"`, `psql -c "\copy t from FILE csv header"`,
# `LOAD DATA LOCAL INFILE` through the mariadb client). Prints rows per second for each and the program's
# peak resident memory after each import. See bench/README.md.
#
#   bench/csv_import.sh [ROWS ...]          ROWS defaults to 1000000
#
# Uses the services of VENNART_TEST_PG_* and VENNART_TEST_MARIADB_* when set (source DIR/env of
# `scripts/test-services start DIR`); otherwise starts them in a folder of its own and stops them at the end.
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

now_ms() { echo $(($(date +%s%N) / 1000000)); }
rate() { awk -v n="$1" -v ms="$2" 'BEGIN { if (ms > 0) printf "%.0f rows/s", n * 1000 / ms; else print "n/a" }'; }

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

# Runs one import job to its end; prints its milliseconds.
import_ms() {
    local connection=$1 file=$2 table=$3 started job finished
    started=$(now_ms)
    job=$("$VENNART_ROOT/scripts/ipc" import_csv_apply "$(jq -cn --arg c "$connection" --arg p "$file" \
        --arg t "$table" --argjson cols "$columns" \
        '{request: {connection_id: $c, path: $p, target: {table: $t, mode: "create"}, columns: $cols}}')" | jq -r .job_id)
    while :; do
        finished=$("$VENNART_ROOT/scripts/ipc" job_get_finished "$(jq -cn --arg j "$job" '{jobId: $j}')")
        [ "$finished" != "null" ] && break
        sleep 0.2
    done
    if [ "$(jq -r .ok <<<"$finished")" != "true" ]; then
        echo "The import failed: $finished" >&2
        exit 1
    fi
    echo $(($(now_ms) - started))
}

for rows in "${sizes[@]}"; do
    csv="$bench_work/import-$rows.csv"
    [ -s "$csv" ] || write_csv "$rows" "$csv"
    echo "== $rows rows ($(du -h "$csv" | cut -f1))"

    db="$bench_work/import-$rows.db"
    rm -f "$db"
    bench_start_program
    connection=$(bench_open_profile "$(bench_sqlite_profile "$db")" | jq -r .connection_id)
    ms=$(import_ms "$connection" "$csv" t)
    echo "vennart → SQLite:      $ms ms, $(rate "$rows" "$ms"), peak memory $(bench_mib "$(bench_vm_kib "$app_pid" VmHWM)")"
    tool_db="$bench_work/import-tool-$rows.db"
    rm -f "$tool_db"
    started=$(now_ms)
    sqlite3 "$tool_db" ".import --csv $csv t"
    ms=$(($(now_ms) - started))
    echo "sqlite3 .import:       $ms ms, $(rate "$rows" "$ms")"
    rm -f "$tool_db"

    psql -X -q -c "DROP TABLE IF EXISTS bench_import, bench_copy"
    connection=$(bench_open_profile "$(bench_pg_profile require)" | jq -r .connection_id)
    ms=$(import_ms "$connection" "$csv" bench_import)
    echo "vennart → PostgreSQL:  $ms ms, $(rate "$rows" "$ms"), peak memory $(bench_mib "$(bench_vm_kib "$app_pid" VmHWM)")"
    psql -X -q -c "CREATE TABLE bench_copy (id bigint, qty bigint, price double precision, note text, created_at timestamp)"
    started=$(now_ms)
    psql -X -q -c "\\copy bench_copy from '$csv' csv header"
    ms=$(($(now_ms) - started))
    echo "psql \\copy:            $ms ms, $(rate "$rows" "$ms")"
    psql -X -q -c "DROP TABLE IF EXISTS bench_import, bench_copy"

    bench_mariadb -e "DROP TABLE IF EXISTS bench_import, bench_copy"
    connection=$(bench_open_profile "$(bench_mysql_profile require)" | jq -r .connection_id)
    ms=$(import_ms "$connection" "$csv" bench_import)
    echo "vennart → MariaDB:     $ms ms, $(rate "$rows" "$ms"), peak memory $(bench_mib "$(bench_vm_kib "$app_pid" VmHWM)")"
    bench_mariadb -e "CREATE TABLE bench_copy (id BIGINT, qty BIGINT, price DOUBLE, note TEXT, created_at TIMESTAMP NULL)"
    started=$(now_ms)
    bench_mariadb --local-infile=1 -e "LOAD DATA LOCAL INFILE '$csv' INTO TABLE bench_copy
        FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"' IGNORE 1 LINES"
    ms=$(($(now_ms) - started))
    echo "mariadb LOAD DATA:     $ms ms, $(rate "$rows" "$ms")"
    bench_mariadb -e "DROP TABLE IF EXISTS bench_import, bench_copy"
    bench_stop_program
    rm -f "$db"
done
