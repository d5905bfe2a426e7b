#!/bin/bash
# Runs one test program with a private, empty home and runtime folder.
set -u
home=$(mktemp -d -t vintrel-home.XXXXXX)
runtime=$(mktemp -d -t vintrel-run.XXXXXX)
chmod 700 "$runtime"
export HOME="$home" XDG_RUNTIME_DIR="$runtime"
export XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
"$@"
rc=$?
rm -rf "$home" "$runtime"
exit $rc
