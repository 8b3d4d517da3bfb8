#!/usr/bin/env bash
# Builds the programs (no test packages needed) and shows them at work on a
# temporary machine folder that is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/ensure-packages.sh cmake ninja-build g++
cmake -S . -B build-demo -G Ninja -DKESTRAND_TESTS=OFF -DKESTRAND_BENCH=OFF >/dev/null
cmake --build build-demo -j "$(nproc)" >/dev/null

KESTRAND_MACHINE=$(mktemp -d /tmp/kestrand-demo-XXXXXX)
export KESTRAND_MACHINE
trap 'rm -rf "$KESTRAND_MACHINE"' EXIT
desk=build-demo/bin/desk

step() { printf '\n$ desk %s\n' "$*"; "$desk" "$@"; }

echo "A temporary machine in $KESTRAND_MACHINE:"
step machine create --family nt --lang 0409
step machine show
step reg list 'HKLM\Software\Microsoft\Windows\CurrentVersion'
step reg set 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrand' Enable 1
step reg get 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrand' Enable
