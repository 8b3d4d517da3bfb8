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

echo "A temporary machine in $KESTRAND_MACHINE, its COM1 a pseudo-terminal:"
step machine create --family nt --lang 0409 --serial pty
step machine show
step reg list 'HKLM\Software\Microsoft\Windows\CurrentVersion'
step reg set 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrand' Enable 1
step reg get 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrand' Enable

echo
echo "The receive path: the reader listens on COM1 and turns each burst of the"
echo "remote into a key press (here into the machine's journal)."
coproc HOST { exec build-demo/bin/reader_host /v; }
read -r -t 20 started <&"${HOST[0]}"
echo "reader: $started"
# Bursts closer than 20 ms make one frame: a person's presses are further apart.
step remote up
sleep 0.2
step remote down
sleep 0.2
step remote bytes FF 00 00
sleep 0.2
step windows
step keys
echo stop >&"${HOST[1]}"
read -r -t 20 stopped <&"${HOST[0]}" || true
echo "reader: ${stopped%% *}"
wait "$HOST_PID" 2>/dev/null || true
