#!/bin/bash
# Installs the Debian 12 packages the build, the tests and the demo need.
# Needs root; as another user it only checks that the tools are there.
set -euo pipefail
packages=(
    qtbase5-dev libqt5serialport5-dev qttools5-dev libqwt-qt5-dev libbenchmark-dev
    qhelpgenerator-qt5 libqt5sql5-sqlite
    cmake g++ make clang libclang-rt-14-dev
    fonts-dejavu-core fonts-liberation
)
if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${packages[@]}"
else
    missing=()
    for p in "${packages[@]}"; do
        dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "Missing packages (run as root to install them): ${missing[*]}" >&2
        exit 1
    fi
fi
