#!/usr/bin/env bash
# PostgreSQL paging benchmark: loads a table of N rows with COPY into the test services' PostgreSQL, starts
# the Release program headless, opens a PostgreSQL profile over IPC, runs bench/ipc_bench (first page and
# all pages of `SELECT * FROM "t"` at 1000 rows a page), times `psql -At -c "select * from t" > /dev/null`
# on the same table, and reports the program's peak resident memory. See bench/README.md.
#
#   bench/pg_paging.sh [--ssh] [--runs N] [--scan-runs N] [ROWS ...]
#
# With --ssh the same program also opens the table through an SSH tunnel (the test services' sshd, key
# login) and pages it again, beside the direct connection.
#
# ROWS defaults to 100000 1000000. Uses the services described by the VENNART_TEST_PG_* variables when
# they are set (source DIR/env of a running `scripts/test-services start DIR`); otherwise starts the test
# services in a folder of its own (as root) and stops them at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck disable=SC1091
. "$here/../scripts/lib.sh"
# shellcheck disable=SC1091
. "$here/bench_lib.sh"

usage() {
    echo "usage: bench/pg_paging.sh [--ssh] [--runs N] [--scan-runs N] [ROWS ...]" >&2
    exit 2
}

via_ssh=""
args=()
for arg in "$@"; do
    if [ "$arg" = --ssh ]; then via_ssh=1; else args+=("$arg"); fi
done
bench_parse_args ${args[@]+"${args[@]}"}

bench_build

bench_use_services VENNART_TEST_PG_PASSWORD
bench_pg_env require

psql_ms() { bench_median_ms psql -X -At -c "$1"; }

status=0
format='%10s  %10s  %12s  %10s  %7s  %12s'
for rows in "${sizes[@]}"; do
    bench_size_heading "$rows"
    echo "Loading t with COPY ..."
    bench_load_pg_table "$rows"

    bench_start_program
    profile_args=$(bench_pg_profile require)
    opened=$(bench_open_profile "$profile_args")
    connection_id=$(jq -r .connection_id <<<"$opened")
    echo "program pid $app_pid, connection $connection_id, TLS $(jq -r .tls.state <<<"$opened")"

    out="$run_dir/client.out"
    client_status=0
    "$bench_client" --ready-file "$VENNART_READY_FILE" --connection "$connection_id" --mode query --rows "$rows" \
        --runs "$runs" --scan-runs "$scan_runs" | tee "$out" || client_status=$?
    hwm=$(bench_vm_kib "$app_pid" VmHWM)
    echo "peak resident memory (VmHWM) after the run: $(bench_mib "$hwm")"
    # Read before the run's folder goes.
    all=$(bench_figure all_pages_ms "$out")
    first=$(bench_figure first_page_ms "$out")
    tunnel_all=""
    if [ -n "$via_ssh" ] && [ "$client_status" -eq 0 ]; then
        # The test server's host key is trusted as the user would have trusted it.
        mkdir -p -m 700 "$run_dir/data/ssh"
        cp "$VENNART_TEST_SSH_KNOWN_HOSTS" "$run_dir/data/ssh/known_hosts"
        ssh_args=$(jq -c --arg h "$VENNART_TEST_SSH_HOST" --argjson p "$VENNART_TEST_SSH_PORT" \
            --arg u "$VENNART_TEST_SSH_USER" --arg k "$VENNART_TEST_SSH_KEY" \
            '.request.name = "bench via ssh" | .request.ssh = {enabled: true, host: $h, port: $p, username: $u,
                                                                 auth: "key", private_key_path: $k}' <<<"$profile_args")
        opened_ssh=$(bench_open_profile "$ssh_args")
        echo "through the SSH tunnel on local port $(jq -r .tunnel.local_port <<<"$opened_ssh"):"
        "$bench_client" --ready-file "$VENNART_READY_FILE" --connection "$(jq -r .connection_id <<<"$opened_ssh")" \
            --mode query --rows "$rows" --runs "$runs" --scan-runs "$scan_runs" | tee "$out.ssh" || client_status=$?
        tunnel_all=$(bench_figure all_pages_ms "$out.ssh")
    fi
    bench_stop_program
    if [ "$client_status" -ne 0 ]; then
        echo "The benchmark client failed (exit $client_status)." >&2
        status=1
        continue
    fi
    cli=$(psql_ms "select * from t")
    echo "psql -At -c \"select * from t\" > /dev/null (TLS, whole process): $cli ms (median of $runs runs)"
    echo "all pages / psql: $(bench_ratio "$all" "$cli") (aim: at most 2); first page: $first ms (aim: under 50 ms)"
    if [ -n "$tunnel_all" ]; then
        echo "all pages through the SSH tunnel: $tunnel_all ms; tunnel / direct: $(bench_ratio "$tunnel_all" "$all") (aim: at most 1.5)"
    fi
    bench_add_summary "$format" "$rows" "$first" "$all" "$cli" "$(bench_ratio "$all" "$cli")" "$(bench_mib "$hwm")"
done

bench_print_summary "$format" rows "first ms" "all pages ms" "psql ms" ratio "peak memory"
psql -X -q -c "DROP TABLE IF EXISTS t" || true
exit $status
