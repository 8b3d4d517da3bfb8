#!/usr/bin/env bash
# Regenerates the pictures of what a person sees, from the real programs on
# temporary machines: the installer's dialog in each of the product's five
# languages, its progress window at 0, 33 and 100 %, its failure box,
# remove.exe's question, the controller's tray menu in both states and its
# two tray icons. Usage: scripts/pictures.sh [FOLDER] (default docs/pictures)
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-docs/pictures}
scripts/ensure-packages.sh cmake ninja-build g++ pkg-config libpango1.0-dev libcairo2-dev \
    libpng-dev fonts-dejavu-core fonts-wqy-microhei libxcb1-dev libxcb-randr0-dev libxcb-xtest0-dev
cmake -S . -B build-demo -G Ninja -DKESTRAND_TESTS=OFF -DKESTRAND_BENCH=OFF >/dev/null
cmake --build build-demo -j "$(nproc)" --target desk disk1 >/dev/null
desk=$PWD/build-demo/bin/desk
disk1=$PWD/build-demo/disk1
mkdir -p "$out"
out=$(cd "$out" && pwd)

KESTRAND_ROOT=$(mktemp -d /tmp/kestrand-pictures-XXXXXX)
. scripts/lib/temp_machines.sh
cleanup() {
    trap - EXIT INT TERM HUP
    end_machine_processes
    rm -rf "$KESTRAND_ROOT"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# A fresh machine of a language (LANGID in hex) and more settings NAME=VALUE.
machine_count=0
new_machine() {
    local lang=$1 setting
    shift
    machine_count=$((machine_count + 1))
    export KESTRAND_MACHINE=$KESTRAND_ROOT/m$machine_count
    "$desk" machine create --lang "$lang" --serial pty >/dev/null
    for setting in "$@"; do
        "$desk" machine set "${setting%%=*}" "${setting#*=}"
    done
}
# shot NAME DESK-SHOT-ARGS...: waits until the picture can be taken.
shot() {
    local name=$1
    shift
    until_ok 20 "a picture for $name" "$desk" shot "$@" "$out/$name.png" 2>/dev/null
    echo "  $name.png"
}
has_box() { "$desk" msgbox | tail -n +2 | grep -q .; }
box_caption() { "$desk" msgbox | awk -F'\t' 'NR == 2 { print $2 }'; }
dialog_shown() { "$desk" dialog 2>/dev/null | awk -F'\t' '$3 == "dialog" && $9 == "yes"' | grep -q .; }
menu_open() { "$desk" menu 2>/dev/null | grep -q "$1"; }

echo "== the installer's dialog"
for pair in 0409:en 0407:de 0411:ja 0804:zh-CN 0404:zh-TW; do
    new_machine "${pair%%:*}"
    "$disk1/setup.exe" </dev/null &
    until_ok 20 "the dialog" dialog_shown
    shot "setup-${pair#*:}" "#32770"
    "$desk" press "#32770" "{esc}"
    wait
done

echo "== the progress window (a distribution of three files: 0, 33, 66, 100 %)"
new_machine 0409 save_pictures=on
three=$KESTRAND_ROOT/three
mkdir -p "$three"
cp "$disk1/setup.exe" "$disk1/proj.txt" "$disk1/str_US.txt" "$three/"
"$three/setup.exe" </dev/null &
until_ok 20 "the dialog" dialog_shown
"$desk" press "#32770" Yes
wait
# The saved pictures after the dialog's: the progress window's, in order.
mapfile -t progress < <("$desk" pictures | awk -F'\t' 'NR > 2 { print $1 }')
[ ${#progress[@]} -ge 3 ] || { echo "no progress pictures" >&2; exit 1; }
"$desk" shot --saved "${progress[0]}" "$out/progress-0.png"
"$desk" shot --saved "${progress[1]}" "$out/progress-33.png"
"$desk" shot --saved "${progress[${#progress[@]} - 1]}" "$out/progress-100.png"
echo "  progress-0.png progress-33.png progress-100.png"

echo "== the installer's failure box (a file where the install folder must be)"
new_machine 0409 msgbox=wait
mkdir -p "$KESTRAND_MACHINE/c/Program Files"
echo "in the way" >"$KESTRAND_MACHINE/c/Program Files/Pemvo"
"$disk1/setup.exe" /s </dev/null &
until_ok 20 "the box" has_box
shot setup-fail "$(box_caption)"
"$desk" msgbox answer ok
wait || true

echo "== the controller: tray icons and menu, and remove.exe's question"
new_machine 0409 msgbox=wait
"$desk" hw model "Pellamorra QX417     "
"$disk1/setup.exe" /s </dev/null
until_ok 20 "the tray icon" sh -c "'$desk' tray | tail -n +2 | grep -q ."
shot tray-on --tray
"$desk" tray click
until_ok 20 "the menu" menu_open Disable
"$desk" menu highlight Disable
shot tray-menu-on --menu
"$desk" menu pick Disable
until_ok 20 "icon 132" sh -c "'$desk' tray | awk -F'\t' 'NR == 2 && \$3 == 132' | grep -q ."
shot tray-off --tray
"$desk" tray click
until_ok 20 "the menu" menu_open Enable
shot tray-menu-off --menu
"$desk" menu dismiss
"$KESTRAND_MACHINE/c/Program Files/Pemvo/Kestrand/remove.exe" </dev/null &
until_ok 20 "the question" has_box
shot remove-question "$(box_caption)"
"$desk" msgbox answer no
wait || true
echo "Pictures are in $out"
