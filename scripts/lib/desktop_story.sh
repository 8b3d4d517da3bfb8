# shellcheck shell=bash disable=SC2154,SC2034  # desk, disk1, xvfb_pid: demo.sh's
# The install on an X display, sourced by `scripts/demo.sh --desktop` after
# its build and helpers: setup.exe's dialog, answered with a click on Yes, its
# progress window, and the controller it starts, with a screenshot of the
# screen at each step. On the user's display (DISPLAY set) the person clicks;
# without one it runs on a private Xvfb, ended afterwards, and xdotool
# clicks.

shots=build-demo/desktop
rm -rf "$shots"
mkdir -p "$shots"
saved=()
# Saves the whole screen as $shots/NAME.png.
screenshot() {
    "$desk" screen "$shots/$1.png"
    saved+=("$shots/$1.png")
}
# The rectangle of the visible dialog control whose text (without &) is $1:
# left top right bottom in the layer's screen pixels.
control_rect() {
    "$desk" dialog 2>/dev/null | awk -F'\t' -v text="$1" \
        '{ t = $4; gsub("&", "", t) } $3 == "button" && t == text && $9 == "yes" {
             print $5, $6, $7, $8; exit }'
}
has_button() { [ -n "$(control_rect "$1")" ]; }
# The installer's progress window: an untitled, visible #32770.
progress_shown() {
    "$desk" windows | awk -F'\t' '$3 == "#32770" && $4 == "" && $5 == "yes" { found = 1 }
                                  END { exit !found }'
}

person=1
if [ -z "${DISPLAY-}" ]; then
    person=0
    # Xvfb picks a free display number and writes it once it listens.
    number_file="$KESTRAND_ROOT/xvfb-display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number_file" 2>/dev/null &
    xvfb_pid=$!
    has_number() { [ "$(wc -l <"$number_file")" -ge 1 ]; }
    until_ok 20 "Xvfb to listen" has_number
    DISPLAY=":$(head -n 1 "$number_file")"
    export DISPLAY
    say "No display of yours: a private Xvfb on $DISPLAY stands in for it"
fi

say "A fresh machine that shows its windows on the X display $DISPLAY"
step machine create --serial pty
step hw model "Pellamorra QX417     "
step machine set display x11

say "setup.exe without /s: its dialog appears on the screen"
echo "$ $disk1/setup.exe &"
"$disk1/setup.exe" </dev/null &
setup_pid=$!
until_ok 20 "the dialog's Yes button" has_button Yes
screenshot 1-dialog
step dialog "Kestrand 1.0.0.1"

if [ "$person" = 1 ]; then
    say "Click Yes on the dialog on your screen (waiting up to 5 minutes)"
    progress_or_ended() { progress_shown || ended "$setup_pid"; }
    until_ok 300 "a click on Yes" progress_or_ended
    if ! progress_shown; then
        echo "setup.exe ended without installing (No, Esc or the close box)" >&2
        exit 1
    fi
else
    read -r left top right bottom <<<"$(control_rect Yes)"
    x=$(((left + right) / 2)) y=$(((top + bottom) / 2))
    say "A click on Yes, at ($x, $y), as a person's pointer gives it"
    echo "$ xdotool mousemove $x $y click 1"
    xdotool mousemove "$x" "$y" click 1
    until_ok 20 "the progress window" progress_shown
fi

say "The progress window shows the files copied"
screenshot 2-progress
step windows

status=0
wait "$setup_pid" || status=$?
echo "setup.exe ended with exit status $status"
[ "$status" -eq 0 ] || exit 1

say "setup.exe registered the product and started the controller"
step reg get 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' Kestrand
await Kestrand tray
step tray
screenshot 3-installed
echo "kestrand.exe runs as pid $(tray_pid); its window is hidden, its icon in the tray"

say "Screenshots of the screen at each step"
for shot in "${saved[@]}"; do
    echo "  $shot"
done
