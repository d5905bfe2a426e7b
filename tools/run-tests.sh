#!/bin/bash
# Installs what the build needs (Debian 12, as root), builds the program, the
# tools, the tests and the benchmarks, and runs the tests twice: a plain build
# and one under AddressSanitizer and UndefinedBehaviorSanitizer. Then builds
# the fuzz targets with clang and runs each for a bounded time.
#   bash tools/run-tests.sh            everything
#   SKIP_FUZZ=1 SKIP_SANITIZE=1 ...    only the plain build and tests
#   PRUNE_BUILDS=1 ...                 remove each build once its tests passed
#                                      (CI, where the disk may be small)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_root="${BUILD_ROOT:-$here/build}"
jobs="$(nproc)"
fuzz_seconds="${FUZZ_SECONDS:-30}"

bash "$here/tools/install-deps.sh"

export QT_QPA_PLATFORM=offscreen
mkdir -p "$build_root"

# A full disk shows as a compiler or linker error far from its cause; the
# free space before each stage says it at once.
disk() { echo "-- disk: $(df -h --output=avail "$build_root" | tail -1 | tr -d ' ') free, builds $(du -sh "$build_root" 2>/dev/null | cut -f1)"; }
prune() { if [ -n "${PRUNE_BUILDS:-}" ]; then rm -rf "$build_root/$1"; fi; }

echo "== plain build"
disk
cmake -S "$here" -B "$build_root/plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_root/plain" -j "$jobs"
ctest --test-dir "$build_root/plain" --output-on-failure -j "$jobs"
prune plain

if [ -z "${SKIP_SANITIZE:-}" ]; then
    echo "== sanitizer build"
    disk
    cmake -S "$here" -B "$build_root/asan" -DCMAKE_BUILD_TYPE=Debug -DVINTREL_SANITIZE=ON -DVINTREL_BENCH=OFF
    cmake --build "$build_root/asan" -j "$jobs"
    ctest --test-dir "$build_root/asan" --output-on-failure -j "$jobs"
    prune asan
fi

if [ -z "${SKIP_FUZZ:-}" ]; then
    echo "== fuzz targets (${fuzz_seconds}s each)"
    disk
    CC=clang CXX=clang++ cmake -S "$here" -B "$build_root/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINTREL_FUZZ=ON
    cmake --build "$build_root/fuzz" -j "$jobs"
    shopt -s nullglob
    for target in "$build_root"/fuzz/tests/fuzz/fuzz_*; do
        [ -f "$target" ] && [ -x "$target" ] || continue
        echo "-- $(basename "$target")"
        corpus="$(mktemp -d)"
        rc=0
        (cd "$corpus" && LSAN_OPTIONS="suppressions=$here/tests/lsan.supp" "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=4096 "$corpus") \
            >"$corpus.log" 2>&1 || rc=$?
        tail -15 "$corpus.log"
        rm -rf "$corpus" "$corpus.log"
        if [ "$rc" -ne 0 ]; then
            echo "fuzz target $(basename "$target") failed"
            exit 1
        fi
    done
fi
disk
echo "== all tests passed"
