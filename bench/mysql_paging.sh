#!/usr/bin/env bash
# MySQL paging benchmark: fills a table of N rows in the test services' MariaDB, starts the Release program
# headless, opens a MySQL profile over IPC, runs bench/ipc_bench (first page and all pages of
# `SELECT * FROM `t`` at 1000 rows a page), times `mariadb --quick -e "select * from t" > /dev/null` on the
# same table, and reports the program's peak resident memory. See bench/README.md.
#
#   bench/mysql_paging.sh [--runs N] [--scan-runs N] [ROWS ...]
#
# ROWS defaults to 100000 1000000. Uses the services described by the VENNART_TEST_MARIADB_* variables when
# they are set (source DIR/env of a running `scripts/test-services start DIR`); otherwise starts the test
# services in a folder of its own (as root) and stops them at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck disable=SC1091
. "$here/../scripts/lib.sh"
# shellcheck disable=SC1091
. "$here/bench_lib.sh"

usage() {
    echo "usage: bench/mysql_paging.sh [--runs N] [--scan-runs N] [ROWS ...]" >&2
    exit 2
}

bench_parse_args "$@"

bench_build

bench_use_services VENNART_TEST_MARIADB_PASSWORD

status=0
format='%10s  %10s  %12s  %10s  %7s  %12s'
for rows in "${sizes[@]}"; do
    bench_size_heading "$rows"
    echo "Filling t ..."
    bench_load_mariadb_table "$rows"

    bench_start_program
    profile_args=$(bench_mysql_profile require)
    opened=$(bench_open_profile "$profile_args")
    connection_id=$(jq -r .connection_id <<<"$opened")
    echo "program pid $app_pid, connection $connection_id, TLS $(jq -r .tls.state <<<"$opened")"

    out="$run_dir/client.out"
    client_status=0
    "$bench_client" --ready-file "$VENNART_READY_FILE" --connection "$connection_id" --mode query --rows "$rows" \
        --runs "$runs" --scan-runs "$scan_runs" --quote mysql | tee "$out" || client_status=$?
    hwm=$(bench_vm_kib "$app_pid" VmHWM)
    echo "peak resident memory (VmHWM) after the run: $(bench_mib "$hwm")"
    # Read before the run's folder goes.
    all=$(bench_figure all_pages_ms "$out")
    first=$(bench_figure first_page_ms "$out")
    bench_stop_program
    if [ "$client_status" -ne 0 ]; then
        echo "The benchmark client failed (exit $client_status)." >&2
        status=1
        continue
    fi
    cli=$(bench_median_ms bench_mariadb --quick -e "select * from t")
    echo "mariadb --quick -e \"select * from t\" > /dev/null (TLS, whole process): $cli ms (median of $runs runs)"
    echo "all pages / mariadb: $(bench_ratio "$all" "$cli") (aim: at most 2); first page: $first ms (aim: under 50 ms)"
    bench_add_summary "$format" "$rows" "$first" "$all" "$cli" "$(bench_ratio "$all" "$cli")" "$(bench_mib "$hwm")"
done

bench_print_summary "$format" rows "first ms" "all pages ms" "mariadb ms" ratio "peak memory"
bench_mariadb -e "DROP TABLE IF EXISTS t" || true
exit $status
