# Sourced by scripts/wine-run.sh (TOLVANE_PREFIX_HOOK) for the statistics tests: starts the
# SQL Server stand-ins before the test and stops them, by PID, when the wrapper exits.
# Needs TOLVANE_TDS_SERVER (path of tds_server.py); the test finds the ports through
# TOLVANE_TDS_DIR, the Windows path of the folder holding servers.txt and the counters.
# Beside the prefix, not in it: the wrapper removes the prefix before this hook's exit trap runs.
tds_dir=$prefix.tds
mkdir -p "$tds_dir"
python3 "$(dirname "${BASH_SOURCE[0]}")/tds_servers.py" "$TOLVANE_TDS_SERVER" "$tds_dir" \
    >"$tds_dir/servers.log" 2>&1 </dev/null &
tds_pid=$!

# Running and not yet a zombie (kill -0 succeeds on a zombie).
tolvane_tds_alive() {
    local stat
    stat=$(cat "/proc/$tds_pid/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

tolvane_stop_tds() {
    kill -TERM "$tds_pid" 2>/dev/null
    local i
    for i in $(seq 100); do
        tolvane_tds_alive || break
        sleep 0.1
    done
    kill -KILL "$tds_pid" 2>/dev/null
    wait "$tds_pid" 2>/dev/null
    rm -rf "$tds_dir"
}
trap tolvane_stop_tds EXIT

for _ in $(seq 200); do
    [ -f "$tds_dir/servers.txt" ] && break
    tolvane_tds_alive || break
    sleep 0.1
done
[ -f "$tds_dir/servers.txt" ] || { echo "tds-hook: the test servers did not start" >&2; cat "$tds_dir/servers.log" >&2; }
TOLVANE_TDS_DIR=$(tolvane_windows_path "$build" "$tds_dir")
export TOLVANE_TDS_DIR
