#!/bin/bash
# Installs what the build needs (Debian 12, as root), builds everything,
# starts an emulated meter on a pseudo-terminal and then the program, which
# finds the meter through the emulated bridge's announcement.
#   bash tools/run-demo.sh [emulator options...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_ROOT:-$here/build}/plain"

bash "$here/tools/install-deps.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"

emulator="$build/tools/vintrel-meter-emulator"
program="$build/vintrel"

if [ ! -x "$emulator" ]; then
    echo "The meter emulator is not part of this build yet; everything else was built in $build."
    exit 0
fi

log="$(mktemp -t vintrel-emulator.XXXXXX.log)"
"$emulator" "$@" >"$log" 2>&1 &
emulator_pid=$!
trap 'kill "$emulator_pid" 2>/dev/null || true; wait "$emulator_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    grep -q '/dev/pts/' "$log" && break
    sleep 0.1
done
echo "Emulated meter: $(grep -m1 '/dev/pts/' "$log" || echo 'not started, see '"$log")"

if [ ! -x "$program" ]; then
    echo "The program's main window is not built yet; everything else was built in $build."
    echo "The emulator keeps running until you press Ctrl+C."
    wait "$emulator_pid"
    exit 0
fi
"$program"
