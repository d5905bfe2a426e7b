#!/bin/bash
# Installs what the build needs (Debian 12, as root), builds everything,
# starts an emulated meter on a pseudo-terminal and then the program, which
# finds the meter through the emulated bridge's announcement.
#   bash tools/run-demo.sh [emulator options...]      e.g. --profile sd-card
# Without a display the program runs offscreen (it says so). The run fails
# when no meter is connected within 30 seconds. Ctrl+C ends both the
# program (as its Exit does, its files flushed) and the emulator.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_ROOT:-$here/build}/plain"
connect_timeout="${CONNECT_TIMEOUT:-30}"

bash "$here/tools/install-deps.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"

emulator="$build/tools/vintrel-meter-emulator"
program="$build/vintrel"
demo="$build/demo"
mkdir -p "$demo"
emulator_log="$demo/emulator.log"
program_log="$demo/vintrel.log"

emulator_pid=""
program_pid=""
stop_all() {
    if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
        # SIGTERM takes the program's Exit path.
        kill -TERM "$program_pid" 2>/dev/null || true
        wait "$program_pid" 2>/dev/null || true
    fi
    if [ -n "$emulator_pid" ] && kill -0 "$emulator_pid" 2>/dev/null; then
        kill -TERM "$emulator_pid" 2>/dev/null || true
        wait "$emulator_pid" 2>/dev/null || true
    fi
}
trap stop_all EXIT
trap 'echo; echo "Stopping the program and the emulated meter."; stop_all; exit 130' INT TERM

"$emulator" "$@" >"$emulator_log" 2>&1 &
emulator_pid=$!
port=""
for _ in $(seq 50); do
    port="$(grep -m1 '^/dev/' "$emulator_log" || true)"
    [ -n "$port" ] && break
    kill -0 "$emulator_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "The emulated meter did not start:"
    cat "$emulator_log"
    exit 1
fi
echo "Emulated meter on $port (its log: $emulator_log)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
    echo "No display: the program runs offscreen, its window is not shown."
fi

# The program's log folder: Documents as the desktop names it, or ~/Documents.
logs="$HOME/Documents/Vintrel/logs"
if documents="$(xdg-user-dir DOCUMENTS 2>/dev/null)" && [ "$documents" != "$HOME" ]; then
    logs="$documents/Vintrel/logs"
fi

# The working folder holds the preferences file. The connected check below
# reads the main window's line, so its category's debug lines are on.
rules="vintrel.app.debug=true${QT_LOGGING_RULES:+;$QT_LOGGING_RULES}"
(cd "$demo" && QT_LOGGING_RULES="$rules" exec "$program") >"$program_log" 2>&1 &
program_pid=$!
echo "Vintrel started in $demo (diagnostics: $program_log)"

connected=""
for _ in $(seq $((connect_timeout * 10))); do
    if grep -q 'STATUS/MAINWINDOW: end onNewMeterCreated()' "$program_log" 2>/dev/null; then
        connected=yes
        break
    fi
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$connected" ]; then
    if kill -0 "$program_pid" 2>/dev/null; then
        echo "No meter connected within ${connect_timeout} s; see $program_log and $emulator_log."
    else
        echo "Vintrel ended before a meter connected; see $program_log."
    fi
    exit 1
fi
# The log may have been rotated while the meter's packets came in.
meter="$(cat "$logs/app_log_backup.txt" "$logs/app_log.txt" 2>/dev/null \
    | grep -o 'meter is detected: .*' | tail -1 | sed 's/meter is detected: //' || true)"
echo "Connected to the emulated meter${meter:+ $meter}. Close the window or press Ctrl+C to end."

set +e
wait "$program_pid"
code=$?
set -e
program_pid=""
echo "Vintrel ended with code $code."
exit "$code"
