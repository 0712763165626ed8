#!/usr/bin/env bash
# PostgreSQL browse benchmark: walks 1,000 keyset pages of 1,000 rows of a table through `table_browse`, as a
# person scrolling a table does, against `psql` running the same page queries in one session; and a
# `SELECT 1` round trip through `query_execute` against `psql` running `SELECT 1` in one session. See
# bench/README.md.
#
#   bench/pg_browse.sh [--runs N] [--pages N] [ROWS]
#
# ROWS defaults to 1000000, --pages to 1000 and --runs (the SELECT 1 round trips) to 200; psql is timed
# as the median of three whole processes. Uses the services
# described by the VENNART_TEST_PG_* variables when they are set (source DIR/env of a running
# `scripts/test-services start DIR`); otherwise starts the test services in a folder of its own (as root)
# and stops them at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck disable=SC1091
. "$here/../scripts/lib.sh"
# shellcheck disable=SC1091
. "$here/bench_lib.sh"

usage() {
    echo "usage: bench/pg_browse.sh [--runs N] [--pages N] [ROWS]" >&2
    exit 2
}

pages=1000
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --pages) bench_is_count "${2:-}" || usage; pages=$2; shift 2 ;;
        *) args+=("$1"); shift ;;
    esac
done
rows=1000000
statements=200
for ((i = 0; i < ${#args[@]}; i++)); do
    case "${args[$i]}" in
        --runs) bench_is_count "${args[$((i + 1))]:-}" || usage; statements=${args[$((i + 1))]}; i=$((i + 1)) ;;
        *) bench_is_count "${args[$i]}" || usage; rows=${args[$i]} ;;
    esac
done

bench_build
bench_use_services VENNART_TEST_PG_PASSWORD
bench_pg_env require

bench_size_heading "$rows"
echo "Loading t with COPY ..."
bench_load_pg_table "$rows"

bench_start_program
opened=$(bench_open_profile "$(bench_pg_profile require)")
connection_id=$(jq -r .connection_id <<<"$opened")
echo "program pid $app_pid, connection $connection_id, TLS $(jq -r .tls.state <<<"$opened")"

out="$run_dir/client.out"
"$bench_client" --ready-file "$VENNART_READY_FILE" --connection "$connection_id" --mode keyset --pages "$pages" |
    tee "$out"
"$bench_client" --ready-file "$VENNART_READY_FILE" --connection "$connection_id" --mode select1 --runs "$statements" |
    tee -a "$out"
sessions=$(psql -X -At -c "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'Vennart'")
page=$(bench_figure keyset_page_ms "$out")
walk=$(awk '$1 == "keyset_all_pages_ms" { print $2 }' "$out")
select1=$(bench_figure select1_ms "$out")
hwm=$(bench_vm_kib "$app_pid" VmHWM)
bench_stop_program

# Whole psql processes, the median of three after a warming one.
runs=3
# The same page queries in one psql session: the keys run from 1 without gaps, so page P starts after
# key P * 1000.
script="$bench_work/pg_browse.sql"
awk -v pages="$pages" 'BEGIN { for (p = 0; p < pages; p++)
    printf "SELECT * FROM t WHERE id > %d ORDER BY id LIMIT 1001;\n", p * 1000 }' >"$script"
psql_walk=$(bench_median_ms psql -X -At -f "$script")
psql_page=$(awk -v t="$psql_walk" -v n="$pages" 'BEGIN { printf "%.2f", t / n }')
yes 'SELECT 1;' | head -n "$statements" >"$script" || true
psql_select1=$(awk -v t="$(bench_median_ms psql -X -At -f "$script")" -v n="$statements" 'BEGIN { printf "%.3f", t / n }')
rm -f "$script"

format='%-34s  %12s  %12s  %7s  %s'
bench_add_summary "$format" "keyset page (median)" "$page" "$psql_page" "$(bench_ratio "$page" "$psql_page")" "at most 3"
bench_add_summary "$format" "$pages keyset pages" "$walk" "$psql_walk" "$(bench_ratio "$walk" "$psql_walk")" "at most 3"
bench_add_summary "$format" "SELECT 1 round trip (median)" "$select1" "$psql_select1" \
    "$(bench_ratio "$select1" "$psql_select1")" "none; a session reused, not opened"
echo "server sessions of the program after the run: $sessions (the connection's own and its idle ones)"
echo "peak resident memory (VmHWM): $(bench_mib "$hwm")"
echo "psql figures: one session (TLS), whole process divided by the statements; ms per page or statement"
bench_print_summary "$format" figure "program ms" "psql ms" ratio aim
psql -X -q -c "DROP TABLE IF EXISTS t" || true
