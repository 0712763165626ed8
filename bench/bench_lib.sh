# Steps the paging benchmarks share: the Release build of the program and the client, starting the
# program headless with a fresh data folder, saving and opening a profile over IPC, whole-process timings
# and the figures' formatting. Sourced by the scripts beside it after scripts/lib.sh.

bench_is_count() { case "$1" in '' | *[!0-9]*) return 1 ;; *) [ "$1" -ge 1 ] ;; esac }

# Reads the arguments into `runs` (default 5), `scan_runs` (default 3) and `sizes` (default 100000 and
# 1000000); `--mode query|browse` only where the caller has set `mode`. Anything else calls `usage`.
bench_parse_args() {
    runs=5
    scan_runs=3
    sizes=()
    while [ $# -gt 0 ]; do
        case "$1" in
            --mode)
                [ -n "${mode:-}" ] || usage
                case "${2:-}" in query | browse) mode=$2 ;; *) usage ;; esac
                shift 2 ;;
            --runs) bench_is_count "${2:-}" || usage; runs=$2; shift 2 ;;
            --scan-runs) bench_is_count "${2:-}" || usage; scan_runs=$2; shift 2 ;;
            -h | --help) usage ;;
            *) bench_is_count "$1" || usage; sizes+=("$1"); shift ;;
        esac
    done
    [ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)
}

bench_build_dir=${VENNART_BENCH_BUILD_DIR:-$VENNART_ROOT/build-bench}
bench_work=${VENNART_BENCH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vennart-bench}
bench_program="$bench_build_dir/app/vennart"
bench_client="$bench_build_dir/bench/ipc_bench"

# Installs missing packages and builds the program and the client as a Release build without the tests.
# g++ 12 at -O3 reports string copies of impossible length inside libstdc++'s `"text" + std::string`
# (known false alarms of that compiler's object-size tracking); they stay warnings in this build. The
# folder is configured on every run so that it is sure to be a Release build.
bench_build() {
    mkdir -p "$bench_work"
    vennart_install_packages
    echo "Building the Release program and the benchmark client in $bench_build_dir ..."
    if ! { cmake -S "$VENNART_ROOT" -B "$bench_build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVENNART_BUILD_TESTS=OFF "-DCMAKE_CXX_FLAGS=-Wno-error=stringop-overflow -Wno-error=array-bounds" &&
        ninja -C "$bench_build_dir" ${VENNART_BUILD_JOBS:+-j "$VENNART_BUILD_JOBS"} vennart ipc_bench; } \
        >"$bench_work/build.log" 2>&1; then
        cat "$bench_work/build.log" >&2
        echo "The build failed (output above, also in $bench_work/build.log)." >&2
        exit 1
    fi
}

# Median wall time in milliseconds of RUNS runs of a whole command, its output dropped, after one run
# that warms the caches.
bench_median_ms() {
    local i start end
    "$@" >/dev/null
    for ((i = 0; i < runs; i++)); do
        start=$(date +%s%N)
        "$@" >/dev/null
        end=$(date +%s%N)
        echo $(((end - start) / 1000))
    done | sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m / 1000 }'
}

bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
# The median of a figure printed by the client.
bench_figure() { awk -v name="$1" '$1 == name { print $2 }' "$2"; }
bench_vm_kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status" 2>/dev/null || true; }
bench_mib() { awk -v k="${1:-0}" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

# The running program of this size: its starter's pid, its own pid, its run folder and ready file.
start_pid=""
app_pid=""
run_dir=""

# Starts the program through scripts/start (a private keyring when the session has none) with a fresh
# data folder, and waits up to 30 s for its ready file.
bench_start_program() {
    run_dir=$(mktemp -d "$bench_work/run.XXXXXX")
    chmod 700 "$run_dir"
    local ready="$run_dir/ready" i
    VENNART_PROGRAM="$bench_program" VENNART_DATA_DIR="$run_dir/data" \
        "$VENNART_ROOT/scripts/start" --headless --ready-file "$ready" >"$run_dir/program.log" 2>&1 &
    start_pid=$!
    for ((i = 0; i < 300; i++)); do
        [ -s "$ready" ] && break
        kill -0 "$start_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -s "$ready" ]; then
        echo "The program did not start; its output:" >&2
        cat "$run_dir/program.log" >&2
        exit 1
    fi
    export VENNART_READY_FILE="$ready"
    app_pid=$(jq -r .pid "$ready")
}

# Saves the profile given as connection_upsert's arguments and opens it; prints connection_open's answer.
bench_open_profile() {
    local profile opened
    if ! profile=$("$VENNART_ROOT/scripts/ipc" connection_upsert "$1"); then
        echo "connection_upsert failed: $profile" >&2
        exit 1
    fi
    if ! opened=$("$VENNART_ROOT/scripts/ipc" connection_open "$(jq -cn --arg id "$(jq -r .id <<<"$profile")" '{id: $id}')"); then
        echo "connection_open failed: $opened" >&2
        exit 1
    fi
    echo "$opened"
}

# Stops the program and removes its run folder: the ready file holds the session token, so nothing of a
# run is kept. Safe to call twice.
bench_stop_program() {
    if [ -n "$start_pid" ]; then
        kill -TERM "$start_pid" 2>/dev/null || true
        wait "$start_pid" 2>/dev/null || true
        start_pid=""
    fi
    [ -n "$run_dir" ] && rm -rf "$run_dir"
    run_dir=""
}

# The server benchmarks' test services: the running ones when the variable named by $1 (one of their
# DIR/env settings) is set, else a fresh set started as root in a folder of its own, which
# bench_stop_services stops and removes. Installs the EXIT and signal traps that stop the program and them.
bench_services_dir=""
bench_stop_services() {
    bench_stop_program
    if [ -n "$bench_services_dir" ]; then
        "$VENNART_ROOT/scripts/test-services" stop "$bench_services_dir" >/dev/null 2>&1 || true
        rm -rf "$bench_services_dir"
        bench_services_dir=""
    fi
}
bench_use_services() {
    trap bench_stop_services EXIT
    trap 'exit 130' INT TERM
    if [ -z "${!1:-}" ]; then
        bench_services_dir=$(mktemp -d /tmp/vennart-bench-svc.XXXXXX)
        chmod 755 "$bench_services_dir"
        "$VENNART_ROOT/scripts/test-services" start "$bench_services_dir"
        # shellcheck disable=SC1091
        . "$bench_services_dir/env"
    fi
}

# Starts one background job with COMMAND and its `request` JSON, and polls its end record every 5 ms over
# one keep-alive connection (a process per poll would time the polling); fails when the job did not succeed.
bench_run_job() {
    python3 - "$VENNART_READY_FILE" "$1" "$2" <<'PY'
import http.client, json, sys, time
ready = json.load(open(sys.argv[1]))
conn = http.client.HTTPConnection("127.0.0.1", ready["port"])
def call(name, args):
    conn.request("POST", "/ipc/" + name, json.dumps(args),
                 {"X-Vennart-Token": ready["token"], "Content-Type": "application/json"})
    return json.loads(conn.getresponse().read())
job = call(sys.argv[2], {"request": json.loads(sys.argv[3])})["job_id"]
while True:
    done = call("job_get_finished", {"jobId": job})
    if done is not None:
        break
    time.sleep(0.005)
if not done["ok"]:
    sys.exit(sys.argv[2] + " failed: " + json.dumps(done))
PY
}

# Points psql and pg_dump at the test services' PostgreSQL, with SSL mode $1.
bench_pg_env() {
    export PGHOST=$VENNART_TEST_PG_HOST PGPORT=$VENNART_TEST_PG_PORT PGUSER=$VENNART_TEST_PG_USER
    export PGPASSWORD=$VENNART_TEST_PG_PASSWORD PGDATABASE=$VENNART_TEST_PG_DATABASE PGSSLMODE=$1
}

# The mariadb client on the test services' MariaDB over TLS, with any further arguments; the password travels
# in the environment, never on a command line.
bench_mariadb() {
    MYSQL_PWD=$VENNART_TEST_MARIADB_PASSWORD mariadb --no-defaults -h "$VENNART_TEST_MARIADB_HOST" \
        -P "$VENNART_TEST_MARIADB_PORT" -u "$VENNART_TEST_MARIADB_USER" --ssl "$VENNART_TEST_MARIADB_DATABASE" "$@"
}

# connection_upsert's arguments for a profile named "bench": of the test services' PostgreSQL or MariaDB
# with SSL mode $1, or of the SQLite file $1.
bench_pg_profile() {
    jq -cn --arg host "$VENNART_TEST_PG_HOST" --argjson port "$VENNART_TEST_PG_PORT" --arg user "$VENNART_TEST_PG_USER" \
        --arg db "$VENNART_TEST_PG_DATABASE" --arg pw "$VENNART_TEST_PG_PASSWORD" --arg ssl "$1" \
        '{request: {name: "bench", engine: "postgres", host: $host, port: $port, username: $user, database: $db,
                    ssl_mode: $ssl, password: $pw}}'
}
bench_mysql_profile() {
    jq -cn --arg host "$VENNART_TEST_MARIADB_HOST" --argjson port "$VENNART_TEST_MARIADB_PORT" \
        --arg user "$VENNART_TEST_MARIADB_USER" --arg db "$VENNART_TEST_MARIADB_DATABASE" \
        --arg pw "$VENNART_TEST_MARIADB_PASSWORD" --arg ssl "$1" \
        '{request: {name: "bench", engine: "mysql", host: $host, port: $port, username: $user, database: $db,
                    ssl_mode: $ssl, password: $pw}}'
}
bench_sqlite_profile() { jq -cn --arg p "$1" '{request: {name: "bench", engine: "sqlite", sqlite_path: $p}}'; }

# The SQLite benchmark file of ROWS rows in the work folder, made on first use; prints its path.
bench_rows_db() {
    local db="$bench_work/rows-$1.db"
    [ -f "$db" ] || "$VENNART_ROOT/bench/make_rows_db" "$1" "$db" >&2
    echo "$db"
}

# Replaces PostgreSQL's table t (with bench_pg_env set) by the rows of the SQLite benchmark file of ROWS
# rows, loaded with COPY and analysed.
bench_load_pg_table() {
    local db
    db=$(bench_rows_db "$1")
    psql -X -q -v ON_ERROR_STOP=1 -c "DROP TABLE IF EXISTS t" \
        -c "CREATE TABLE t (id integer PRIMARY KEY, qty integer, price double precision, note text, created_at timestamp)"
    sqlite3 -csv "$db" "select * from t" | psql -X -q -v ON_ERROR_STOP=1 -c "COPY t FROM STDIN (FORMAT csv)"
    psql -X -q -c "VACUUM ANALYZE t"
}

# Replaces MariaDB's table t by ROWS rows like the SQLite benchmark file's: id 1..N, qty, price, a note of
# about 100 characters and a timestamp, about one value in ten of each non-key column NULL.
bench_load_mariadb_table() {
    bench_mariadb -e "DROP TABLE IF EXISTS t;
        CREATE TABLE t (id INT PRIMARY KEY, qty INT, price DOUBLE, note TEXT, created_at DATETIME);
        INSERT INTO t SELECT seq, IF(seq % 10 = 1, NULL, FLOOR(RAND(42) * 1000)),
            IF(seq % 10 = 2, NULL, ROUND(RAND() * 10000, 2)),
            IF(seq % 10 = 3, NULL, CONCAT('note ', seq, ' ', REPEAT('abcdefghijklmnopqrstuvwxyz0123456789 ', 3))),
            IF(seq % 10 = 4, NULL, TIMESTAMP('2024-01-01') + INTERVAL seq SECOND)
        FROM seq_1_to_$1;
        ANALYZE TABLE t" >/dev/null
}

# Times RUNS runs of a command that writes the file OUT (its median, after a warming run) beside the tool's
# median TOOL_MS, and reports them under LABEL with the ratio's AIM, the file's size and the program's peak
# resident memory; adds the line to `summary` in `format` with `rows`:
#   bench_measure_file LABEL WHAT AIM TOOL_MS OUT COMMAND...
bench_measure_file() {
    local label=$1 what=$2 aim=$3 tool_ms=$4 out=$5 ms hwm
    shift 5
    ms=$(bench_median_ms "$@")
    hwm=$(bench_vm_kib "$app_pid" VmHWM)
    echo "$label: $what $ms ms, tool $tool_ms ms, ratio $(bench_ratio "$ms" "$tool_ms") (aim: at most $aim)," \
        "file $(stat -c %s "$out") bytes, peak resident memory $(bench_mib "$hwm")"
    bench_add_summary "$format" "$label" "$rows" "$ms" "$tool_ms" "$(bench_ratio "$ms" "$tool_ms")" "$(bench_mib "$hwm")"
}

# The heading of one size's figures, and the closing table: the load averages, then FORMAT (a printf
# format) applied to the column titles that follow it and to each line gathered in `summary`.
bench_load_at_start=$(cut -d ' ' -f 1-3 /proc/loadavg)
summary=()
bench_size_heading() {
    echo
    echo "== $1 rows (load average before: $(cut -d ' ' -f 1-3 /proc/loadavg))"
}
bench_add_summary() {
    local format=$1
    shift
    # shellcheck disable=SC2059
    summary+=("$(printf "$format" "$@")")
}
bench_print_summary() {
    local format=$1
    shift
    echo
    echo "load average at the start: $bench_load_at_start; at the end: $(cut -d ' ' -f 1-3 /proc/loadavg); $(nproc) cores"
    # shellcheck disable=SC2059
    printf "$format\n" "$@"
    [ ${#summary[@]} -eq 0 ] || printf '%s\n' "${summary[@]}"
}
