#!/usr/bin/env bash
# The product's life on a temporary machine, as a person would see it: builds
# the programs and the distribution folder disk1 (no test packages needed),
# installs with setup.exe /s, logs on again after the controller was stopped,
# plays a short session with kestrand.exe through desk, and uninstalls with
# remove.exe -s. The machine is removed afterwards, also when interrupted.
# With --desktop it plays the install on the X display instead
# (scripts/lib/desktop_story.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

desktop=0
case "${1-}" in
    "") ;;
    --desktop) desktop=1 ;;
    *) echo "usage: scripts/demo.sh [--desktop]" >&2; exit 2 ;;
esac

# The layer draws text with real fonts (Pango, Cairo, fontconfig) and writes
# pictures with libpng; its tray icon reaches the panel over D-Bus (GIO).
scripts/ensure-packages.sh cmake ninja-build g++ pkg-config libpango1.0-dev libcairo2-dev \
    libpng-dev fonts-dejavu-core fonts-wqy-microhei libxcb1-dev libxcb-randr0-dev libxcb-xtest0-dev \
    libglib2.0-dev
# Without a display of the user's, the desktop story runs on a private Xvfb
# with a desktop of its own (openbox, xfce4-panel on a private session bus)
# and clicks with xdotool; xev shows the keys a window gets, and gio starts
# the autostart entry at the new log-on.
if [ "$desktop" = 1 ] && [ -z "${DISPLAY-}" ]; then
    scripts/ensure-packages.sh xvfb xdotool x11-utils libglib2.0-bin dbus-daemon openbox \
        xfce4-panel
fi
cmake -S . -B build-demo -G Ninja -DKESTRAND_TESTS=OFF -DKESTRAND_BENCH=OFF >/dev/null
cmake --build build-demo -j "$(nproc)" --target desk disk1 >/dev/null

KESTRAND_MACHINE=$(mktemp -d /tmp/kestrand-demo-XXXXXX)/machine
export KESTRAND_MACHINE
desk=build-demo/bin/desk
disk1=build-demo/disk1
folder="$KESTRAND_MACHINE/c/Program Files/Pemvo/Kestrand"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrand'
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'

KESTRAND_ROOT=$(dirname "$KESTRAND_MACHINE")
. scripts/lib/temp_machines.sh
xvfb_pid=""
desktop_pids=()  # the private desktop's programs: panel, window manager, bus
cleanup() {
    trap - EXIT INT TERM HUP
    end_machine_processes
    local pid
    for pid in "${desktop_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$KESTRAND_ROOT"
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

say() { printf '\n== %s\n' "$*"; }
# Shows a desk command as a person would type it, then runs it.
shown() {
    local a out=""
    for a in "$@"; do
        case "$a" in *[!A-Za-z0-9_./:=,-]* | "") a="'$a'" ;; esac
        out+=" $a"
    done
    echo "${out# }"
}
step() { echo "\$ desk $(shown "$@")"; "$desk" "$@"; }
prints() { "$desk" "${@:2}" 2>/dev/null | grep -q -- "$1"; }
# Waits (up to 15 s) until `desk ARGS...` prints WORD.
await() { until_ok 15 "'$1' in 'desk ${*:2}'" prints "$@"; }
tray_icon() { "$desk" tray | awk -F'\t' 'NR == 2 { print $3 }'; }
tray_pid() { "$desk" tray | awk -F'\t' 'NR == 2 { print $1 }'; }
icon_is() { [ "$(tray_icon)" = "$1" ]; }
await_icon() { until_ok "${2:-15}" "tray icon $1" icon_is "$1"; }
icon_words() { [ "$(tray_icon)" = 131 ] && echo "131, listening" || echo "$(tray_icon), switched off"; }
ended() { ! alive "$1"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
since() { local ms=$(($(now_ms) - $1)); echo "$((ms / 1000)).$((ms % 1000 / 100)) s"; }
key_count() { "$desk" keys | tail -n +2 | wc -l; }

if [ "$desktop" = 1 ]; then
    . scripts/lib/desktop_story.sh
    exit 0
fi

say "A fresh machine: COM1 is a pseudo-terminal with the remote behind it"
step machine create --serial pty
step hw model "Pellamorra QX417     "

say "Install from the distribution folder: setup.exe /s asks nothing"
echo "$ $disk1/setup.exe /s"
status=0
"$disk1/setup.exe" /s </dev/null || status=$?
echo "setup.exe ended with exit status $status"
[ "$status" -eq 0 ] || exit 1
echo "It registered the product:"
for value in DisplayName UninstallString QuietUninstallString; do
    printf '  %-21s %s\n' "$value" "$("$desk" reg get "$uninstall_key" "$value")"
done
printf '  %-21s %s\n' "Run value Kestrand" "$("$desk" reg get "$run_key" Kestrand)"
echo "and copied its folder to C:\\Program Files\\Pemvo\\Kestrand:"
ls -C "$folder" | sed 's/^/  /'

say "setup.exe started the controller: it shows itself only as a tray icon"
await Kestrand tray
step tray
first=$(tray_pid)

say "A reboot stops it; here it is closed from outside"
step close "Kestrand Control"
until_ok 15 "kestrand.exe (pid $first) to end" ended "$first"
echo "kestrand.exe (pid $first) has ended"
step tray

say "At log-on the system starts every Run value: the controller is back"
step logon
await Kestrand tray
step tray
controller=$(tray_pid)

say "Two presses on the remote arrive as Page Up and Page Down"
step remote up
await PageUp keys
step remote down
await PageDown keys
step keys

say "Disable from the tray menu: a press now yields nothing"
step tray click
await Disable menu
step menu
step menu pick Disable
await_icon 132
await '^0$' reg get "$uninstall_key" Enable
echo "tray icon: $(icon_words); in the product's key: Enable = $("$desk" reg get "$uninstall_key" Enable)"
step remote up
sleep 1  # nothing to wait for: the press is meant to yield nothing
echo "key events so far: $(key_count) (still the four above)"

say "Enable again"
step tray click
await Enable menu
step menu pick Enable
await_icon 131
echo "tray icon: $(icon_words)"

say "The hardware's blocking bit: reception stops within one 3-second poll"
step hw block on
start=$(now_ms)
await_icon 132 20
echo "tray icon: $(icon_words), after $(since "$start")"
step hw block off
start=$(now_ms)
await_icon 131 20
echo "tray icon: $(icon_words), after $(since "$start")"

say "Close the controller from outside, as the installer and remove.exe do"
step close "Kestrand Control"
until_ok 15 "kestrand.exe (pid $controller) to end" ended "$controller"
echo "kestrand.exe (pid $controller) has ended; its driver requests and the service's stop and unload:"
step journal driver | awk -F'\t' -v pid="$controller" '$3 == pid' | cut -f4-
step journal service | awk -F'\t' -v pid="$controller" \
    '$3 == pid && /ControlService/ { stopped = 1 } stopped && $3 == pid' | cut -f4-

say "Uninstall with the installed remove.exe -s"
echo '$ "$KESTRAND_MACHINE/c/Program Files/Pemvo/Kestrand/remove.exe" -s'
status=0
"$folder/remove.exe" -s </dev/null || status=$?
echo "remove.exe ended with exit status $status"
[ "$status" -eq 0 ] || exit 1
if [ -e "$folder" ]; then
    echo "C:\\Program Files\\Pemvo\\Kestrand is still there" >&2
    exit 1
fi
echo "C:\\Program Files\\Pemvo\\Kestrand is gone"
if step reg list "$uninstall_key" || step reg get "$run_key" Kestrand; then
    echo "the product's registry entries are still there" >&2
    exit 1
fi
echo "The machine is removed now."
