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
# shellcheck disable=SC1091
. "$here/bench_lib.sh"

usage() {
    echo "usage: bench/query_paging.sh [--mode query|browse] [--runs N] [--scan-runs N] [ROWS ...]" >&2
    exit 2
}

mode=query
bench_parse_args "$@"

bench_build
trap bench_stop_program EXIT
trap 'exit 130' INT TERM

# Median wall time in milliseconds of the sqlite3 shell; options for the shell (such as -json) come first.
cli_ms() { bench_median_ms sqlite3 "$@"; }

status=0
if [ "$mode" = query ]; then
    format='%10s  %10s  %12s  %10s  %10s  %7s  %7s  %12s'
else
    format='%10s  %10s  %10s  %10s  %12s'
fi
for rows in "${sizes[@]}"; do
    bench_size_heading "$rows"
    echo "mode $mode"
    db=$(bench_rows_db "$rows")

    bench_start_program
    connection_id=$(bench_open_profile "$(bench_sqlite_profile "$db")" | jq -r .connection_id)
    hwm_open=$(bench_vm_kib "$app_pid" VmHWM)
    echo "program pid $app_pid, connection $connection_id; peak resident memory after open: $(bench_mib "$hwm_open")"

    out="$run_dir/client.out"
    position=$((rows * 9 / 10))
    client_status=0
    "$bench_client" --ready-file "$VENNART_READY_FILE" --connection "$connection_id" --mode "$mode" --rows "$rows" \
        --position "$position" --runs "$runs" --scan-runs "$scan_runs" | tee "$out" || client_status=$?
    hwm=$(bench_vm_kib "$app_pid" VmHWM)
    rss=$(bench_vm_kib "$app_pid" VmRSS)
    echo "peak resident memory (VmHWM) after the run: $(bench_mib "$hwm") (resident now: $(bench_mib "$rss"))"
    if [ "$client_status" -ne 0 ]; then
        echo "The benchmark client failed (exit $client_status): the commands it needs do not answer yet." >&2
        status=1
        bench_stop_program
        continue
    fi

    if [ "$mode" = query ]; then
        cli=$(cli_ms "$db" "select * from t")
        cli_json=$(cli_ms -json "$db" "select * from t")
        all=$(bench_figure all_pages_ms "$out")
        first=$(bench_figure first_page_ms "$out")
        echo "sqlite3 shell, select * from t > /dev/null: list mode $cli ms, -json $cli_json ms (medians of $runs runs)"
        echo "all pages / sqlite3 list mode: $(bench_ratio "$all" "$cli") (aim: 1.5, at most 2); / sqlite3 -json: $(bench_ratio "$all" "$cli_json") (aim: below 1)"
        echo "first page: $first ms (aim: under 10 ms)"
        bench_add_summary "$format" "$rows" "$first" "$all" "$cli" "$cli_json" \
            "$(bench_ratio "$all" "$cli")" "$(bench_ratio "$all" "$cli_json")" "$(bench_mib "$hwm")"
    else
        first=$(bench_figure browse_first_page_ms "$out")
        keyset=$(bench_figure browse_keyset_page_ms "$out")
        offset=$(bench_figure browse_offset_page_ms "$out")
        cli_first=$(cli_ms "$db" "select * from t order by id limit 1001 offset 0")
        cli_keyset=$(cli_ms "$db" "select * from t where id > $position order by id limit 1001")
        cli_offset=$(cli_ms "$db" "select * from t order by id limit 1001 offset $position")
        echo "sqlite3 shell (whole process), first page: $cli_first ms; after id $position: $cli_keyset ms; offset $position: $cli_offset ms"
        echo "ratios to the shell: first $(bench_ratio "$first" "$cli_first"), keyset $(bench_ratio "$keyset" "$cli_keyset"), offset $(bench_ratio "$offset" "$cli_offset")"
        echo "keyset page / first page: $(bench_ratio "$keyset" "$first") (aim: about 1); offset page / first page: $(bench_ratio "$offset" "$first")"
        bench_add_summary "$format" "$rows" "$first" "$keyset" "$offset" "$(bench_mib "$hwm")"
    fi
    bench_stop_program
done

if [ "$mode" = query ]; then
    bench_print_summary "$format" rows "first ms" "all pages ms" "list ms" "json ms" "/list" "/json" "peak memory"
else
    bench_print_summary "$format" rows "first ms" "keyset ms" "offset ms" "peak memory"
fi
exit $status
