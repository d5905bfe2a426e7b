#!/bin/bash
# Runs one test program with a private, empty home and runtime folder, from a
# folder of its own: the program looks for what it ships (its help collection)
# beside its executable, and a test that lays such files there must not lay
# them under another test program running at the same time.
set -u
home=$(mktemp -d -t vintrel-home.XXXXXX)
runtime=$(mktemp -d -t vintrel-run.XXXXXX)
chmod 700 "$runtime"
export HOME="$home" XDG_RUNTIME_DIR="$runtime"
export XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
program="$1"
shift
mkdir -p "$home/bin"
own="$home/bin/$(basename "$program")"
# A hard link costs nothing; across file systems it takes a copy.
ln "$program" "$own" 2>/dev/null || cp "$program" "$own"
"$own" "$@"
rc=$?
rm -rf "$home" "$runtime"
exit $rc
