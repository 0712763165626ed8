#!/usr/bin/env bash
# Concurrency benchmark of the server engines: rounds of 100 statements at once on one profile, each
# reading a whole table of ROWS rows through query_execute and query_fetch_page, then disposed. Per engine:
# whether every statement finished, the most server sessions the program held at once (sampled from
# pg_stat_activity or information_schema.processlist), whether a second profile connects and answers
# meanwhile, and the program's resident memory before and after each of three rounds. See bench/README.md.
#
#   bench/concurrency.sh [--clients N] [--scan-runs N] [ROWS]
#
# ROWS defaults to 100000, --clients to 100 and --scan-runs (rounds) to 3; VENNART_BENCH_ENGINES picks the
# engines (default "postgres mysql"). Uses the services described by the
# VENNART_TEST_* variables when they are set (source DIR/env of a running `scripts/test-services start DIR`);
# otherwise starts the test services in a folder of its own (as root) and stops them at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck disable=SC1091
. "$here/../scripts/lib.sh"
# shellcheck disable=SC1091
. "$here/bench_lib.sh"

usage() {
    echo "usage: bench/concurrency.sh [--clients N] [--scan-runs N] [ROWS]" >&2
    exit 2
}

clients=100
rounds=3
rows=100000
while [ $# -gt 0 ]; do
    case "$1" in
        --clients) bench_is_count "${2:-}" || usage; clients=$2; shift 2 ;;
        --scan-runs) bench_is_count "${2:-}" || usage; rounds=$2; shift 2 ;;
        *) bench_is_count "$1" || usage; rows=$1; shift ;;
    esac
done

bench_build
bench_use_services VENNART_TEST_PG_PASSWORD
bench_pg_env require

# The program's sessions on the server now.
pg_sessions() { psql -X -At -c "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'Vennart'"; }
mariadb_sessions() {
    bench_mariadb -N -e "SELECT COUNT(*) FROM information_schema.processlist WHERE user = '$VENNART_TEST_MARIADB_USER'
        AND db = '$VENNART_TEST_MARIADB_DATABASE' AND id <> CONNECTION_ID()"
}

status=0
format='%-9s  %9s  %9s  %9s  %10s  %-34s  %s'
for engine in ${VENNART_BENCH_ENGINES:-postgres mysql}; do
    bench_size_heading "$rows"
    echo "== $engine: $clients statements at once, $rounds rounds"
    if [ "$engine" = postgres ]; then
        bench_load_pg_table "$rows"
        profile=$(bench_pg_profile require)
        count=pg_sessions
        quote=standard
    else
        bench_load_mariadb_table "$rows"
        profile=$(bench_mysql_profile require)
        count=mariadb_sessions
        quote=mysql
    fi
    bench_start_program
    connection_id=$(jq -r .connection_id <<<"$(bench_open_profile "$profile")")
    out="$run_dir/client.out"
    # The most sessions seen, sampled every 100 ms while the rounds run.
    most_file="$run_dir/most"
    echo 0 >"$most_file"
    (
        most=0
        while :; do
            n=$($count 2>/dev/null || true)
            n=${n:-0}
            if [ "$n" -gt "$most" ]; then most=$n; echo "$most" >"$most_file"; fi
            sleep 0.1
        done
    ) &
    sampler=$!
    client_status=0
    "$bench_client" --ready-file "$VENNART_READY_FILE" --connection "$connection_id" --mode concurrent \
        --clients "$clients" --scan-runs "$rounds" --rows "$rows" --quote "$quote" >"$out" 2>&1 &
    client=$!
    # A second profile connects and answers while the rounds hold the first one's sessions.
    sleep 1
    second="no"
    second_args=$(jq -c '.request.name = "second"' <<<"$profile")
    if second_id=$(jq -r .connection_id <<<"$(bench_open_profile "$second_args")" 2>/dev/null) &&
        "$VENNART_ROOT/scripts/ipc" query_execute \
            "$(jq -cn --arg c "$second_id" '{request: {connection_id: $c, sql: "SELECT 1"}}')" >/dev/null; then
        second="yes"
    fi
    wait "$client" || client_status=$?
    kill "$sampler" 2>/dev/null || true
    wait "$sampler" 2>/dev/null || true
    cat "$out"
    most=$(cat "$most_file")
    # Read before the run's folder goes.
    finished=$(awk '$1 == "concurrent_round_ms" { print $6 }' "$out" | paste -sd/)
    memory=$(awk '$1 == "memory" { for (i = 1; i < NF; i++) if ($i == "resident") { printf "%s%s", sep, $(i + 1); sep = " → " } }' "$out")
    bench_stop_program
    [ "$client_status" -eq 0 ] || status=1
    bench_add_summary "$format" "$engine" "$clients" "$finished" "$most" "$second" "$memory MiB" \
        "all finish; sessions at most 8 + own; memory back within 32 MiB of the start"
done

bench_print_summary "$format" engine statements finished sessions "2nd profile" "resident memory (start → rounds)" aim
psql -X -q -c "DROP TABLE IF EXISTS t" || true
bench_mariadb -e "DROP TABLE IF EXISTS t" || true
exit $status
