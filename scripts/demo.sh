#!/usr/bin/env bash
# The main job on a temporary machine: builds the programs (no test packages
# needed), installs the controller's files in a program folder, starts
# kestrand.exe and plays a short session through desk, as a person would.
# The machine is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/ensure-packages.sh cmake ninja-build g++
cmake -S . -B build-demo -G Ninja -DKESTRAND_TESTS=OFF -DKESTRAND_BENCH=OFF >/dev/null
cmake --build build-demo -j "$(nproc)" >/dev/null

KESTRAND_MACHINE=$(mktemp -d /tmp/kestrand-demo-XXXXXX)/machine
export KESTRAND_MACHINE
controller=""
cleanup() {
    [ -n "$controller" ] && kill "$controller" 2>/dev/null
    rm -rf "$(dirname "$KESTRAND_MACHINE")"
}
trap cleanup EXIT
desk=build-demo/bin/desk

say() { printf '\n== %s\n' "$*"; }
step() { printf '$ desk %s\n' "$*"; "$desk" "$@"; }
# Waits (up to 10 s) until `desk ARGS...` prints WORD.
await() {
    local word=$1
    shift
    for _ in $(seq 100); do
        "$desk" "$@" 2>/dev/null | grep -q -- "$word" && return 0
        sleep 0.1
    done
    echo "(no '$word' in 'desk $*')" >&2
    return 1
}
tray_icon() { "$desk" tray | awk -F'\t' 'NR == 2 { print $3 }'; }
icon_words() { [ "$(tray_icon)" = 131 ] && echo "131, listening" || echo "$(tray_icon), switched off"; }

say "A fresh machine: COM1 is a pseudo-terminal with the remote behind it"
step machine create --serial pty >/dev/null
step hw model "Pellamorra QX417     "
folder="$KESTRAND_MACHINE/c/Program Files/Pemvo/Kestrand"
mkdir -p "$folder"
cp build-demo/bin/kestrand.exe build-demo/bin/proj.txt build-demo/bin/str_*.txt \
    build-demo/bin/readme_*.txt build-demo/bin/Kestrand.sys build-demo/bin/Kestrand.vxd "$folder"/
"$desk" reg set 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrand' \
    DisplayName Kestrand
echo "The product's files are in C:\\Program Files\\Pemvo\\Kestrand."

say "Start the controller: it shows itself only as a tray icon"
"$folder/kestrand.exe" &
controller=$!
await Kestrand tray
step tray

say "Two presses on the remote arrive as Page Up and Page Down"
step remote up
sleep 0.3
step remote down
await PageDown keys
step keys

say "Disable from the tray menu: a press now yields nothing"
step tray click
await Disable menu
step menu
step menu pick Disable
sleep 0.3
echo "tray icon: $(icon_words)"
step remote up
echo "key events so far: $("$desk" keys | tail -n +2 | wc -l) (still the four above)"

say "Enable again"
step tray click
await Enable menu
step menu pick Enable
sleep 0.3
echo "tray icon: $(icon_words)"

say "The hardware's blocking bit: reception stops within one 3-second poll"
step hw block on
for _ in $(seq 50); do [ "$(tray_icon)" = 132 ] && break; sleep 0.1; done
echo "tray icon: $(icon_words)"
step hw block off
for _ in $(seq 50); do [ "$(tray_icon)" = 131 ] && break; sleep 0.1; done
echo "tray icon: $(icon_words)"

say "Close the controller from outside, as the installer does"
step close "Kestrand Control"
wait "$controller" && echo "kestrand.exe ended with exit status 0"
controller=""
step journal driver | cut -f4-
step journal service | cut -f4- | tail -n 3
