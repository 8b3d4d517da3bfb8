# shellcheck shell=bash disable=SC2154,SC2034  # desk, disk1, xvfb_pid: demo.sh's
# The product on an X display, sourced by `scripts/demo.sh --desktop` after
# its build and helpers: setup.exe's dialog, answered with a click on Yes, its
# progress window, the controller it starts with its icon in the panel,
# Disable and Enable from its menu, a press of the remote reaching the window
# with the focus, and (on a private display) a log-out and log-on, with a
# screenshot of the screen at each step. On the user's display (DISPLAY set)
# the person clicks; without one it runs on a private Xvfb with a desktop of
# its own (openbox and xfce4-panel on a private session bus), ended
# afterwards, and xdotool clicks, in the panel's own menu too.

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

    # A desktop of its own: a session bus (which starts xfconfd, the panel's
    # settings), openbox and xfce4-panel, laid out as the tests lay it out.
    XDG_CONFIG_HOME="$KESTRAND_ROOT/config"
    export XDG_CONFIG_HOME
    mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
    cp tests/support/xfce4-panel.xml "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/"
    export NO_AT_BRIDGE=1  # no accessibility bus for the panel to wait for
    bus_file="$KESTRAND_ROOT/bus-address"
    dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$bus_file" 2>/dev/null &
    desktop_pids+=($!)
    has_address() { [ "$(wc -l <"$bus_file")" -ge 1 ]; }
    until_ok 20 "the session bus" has_address
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$bus_file")
    export DBUS_SESSION_BUS_ADDRESS
    wm_runs() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
    panel_watches() {
        gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
            --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null |
            grep -q true
    }
    start_desktop() {
        openbox --sm-disable >>"$KESTRAND_ROOT/openbox.log" 2>&1 &
        desktop_pids+=($!)
        until_ok 20 "openbox to manage the screen" wm_runs
        xfce4-panel >>"$KESTRAND_ROOT/panel.log" 2>&1 &
        desktop_pids+=($!)
        until_ok 20 "xfce4-panel's tray" panel_watches
    }
    start_desktop
    echo "openbox manages the windows; xfce4-panel runs along the top, its tray at the right"
fi

say "A fresh machine that shows its windows on the X display $DISPLAY"
step machine create --serial pty
step hw model "Pellamorra QX417     "
step machine set display x11
step machine set key_sink auto
# The log-on entries go to a folder of the demo's own, removed with it.
XDG_CONFIG_HOME="$KESTRAND_ROOT/config"
export XDG_CONFIG_HOME
step machine set autostart xdg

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

enable_is() { [ "$("$desk" reg get "$uninstall_key" Enable 2>/dev/null)" = "$1" ]; }
panel_says() { "$desk" journal panel | awk -F'\t' -v pid="$1" '$3 == pid' | cut -f5- | tail -n 1; }
panel_said() { [ -n "$(panel_says "$1")" ]; }
controller=$(tray_pid)

say "The tray icon in the desktop's panel"
until_ok 10 "the panel's answer" panel_said "$controller"
echo "$(panel_says "$controller" | tr '\t' ' ')"
in_panel=0
case "$(panel_says "$controller")" in registered*) in_panel=1 ;; esac

# The windows of the panel's tray plugin (a process of its own): left top
# width height on the screen, placed ones only.
plugin_windows() {
    xwininfo -root -tree | awk '/\("wrapper-2.0" "Wrapper-2.0"\)/ && $NF ~ /^\+[0-9]+\+[0-9]+$/ {
        split($(NF - 1), size, /[x+]/); split($NF, at, "+"); print at[2], at[3], size[1], size[2] }'
}
# The tray in the panel's strip along the top, and the menu the panel opens.
tray_box() { plugin_windows | awk '$2 == 0 && $3 > 1 { print; exit }'; }
panel_menu_box() { plugin_windows | awk '$2 > 0 && $4 > 30 { print; exit }'; }
panel_menu_shown() { [ -n "$(panel_menu_box)" ]; }

# Picks $1 from the controller's menu: a person in the panel, else desk.
pick() {
    if [ "$person" = 1 ]; then
        if [ "$in_panel" = 1 ]; then
            say "Right-click the Kestrand icon in your panel (GNOME: click it) and pick $1"
        else
            say "Your desktop has no panel that shows it; opening its menu with desk tray click: pick $1"
            "$desk" tray click
        fi
        until_ok 300 "$1 picked" enable_is "$2"
    elif [ "$in_panel" = 1 ]; then
        local x y w h
        read -r x y w h <<<"$(tray_box)"
        x=$((x + w / 2)) y=$((y + h / 2))
        say "A right-click on the icon in the panel, at ($x, $y): the panel shows the item's menu"
        echo "$ xdotool mousemove $x $y click 3"
        xdotool mousemove "$x" "$y" click 3
        until_ok 10 "the panel's menu" panel_menu_shown
        await "$1" menu
        sleep 0.5  # the panel draws the menu's new words
        screenshot "$3"
        read -r x y w h <<<"$(panel_menu_box)"
        x=$((x + w / 2)) y=$((y + h / 4))
        say "A click on $1, the first item of the panel's menu, at ($x, $y)"
        echo "$ xdotool mousemove $x $y click 1"
        xdotool mousemove "$x" "$y" click 1
        until_ok 10 "Enable = $2" enable_is "$2"
    else
        say "No panel on this display: desk tray click opens the menu at the icon"
        step tray click
        await "$1" menu
        screenshot "$3"
        step menu pick "$1"
        until_ok 10 "Enable = $2" enable_is "$2"
    fi
}
pick Disable 0 4-menu
await_icon 132
echo "tray icon: $(icon_words); in the product's key: Enable = $("$desk" reg get "$uninstall_key" Enable)"
pick Enable 1 5-menu-again
await_icon 131
echo "tray icon: $(icon_words)"

say "A press of the remote reaches the window with the focus"
if [ "$person" = 1 ]; then
    echo "Click into a long page in your browser: three presses of Page Down follow in 10 s"
    sleep 10
    for _ in 1 2 3; do step remote down; sleep 1; done
else
    # xev shows the key events its window gets; xdotool gives it the focus.
    stdbuf -oL xev -event keyboard -geometry 400x200+300+200 >"$KESTRAND_ROOT/xev.txt" 2>/dev/null &
    xev_pid=$!
    xdotool search --sync --name "Event Tester" windowfocus --sync >/dev/null
    step remote down
    got_next() { grep -q "keysym 0xff56, Next" "$KESTRAND_ROOT/xev.txt"; }
    if until_ok 5 "Page Down at the window" got_next; then
        echo "the window with the focus got: $(grep -o 'keysym 0x[0-9a-f]*, Next' "$KESTRAND_ROOT/xev.txt" | head -n 1) (Page Down)"
    fi
    screenshot 6-key
    kill "$xev_pid" 2>/dev/null || true
fi
echo "keys went to: $("$desk" journal keys | awk -F'\t' '$5 == "sink"' | cut -f6- | tail -n 1)"

say "The Run value is also an autostart entry of the desktop"
entry="$XDG_CONFIG_HOME/autostart/kestrand-Kestrand.desktop"
echo "$entry:"
sed 's/^/  /' "$entry"

if [ "$person" = 0 ]; then
    say "Log out: the display goes away, and the controller ends with it"
    kill "$xvfb_pid"
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
    until_ok 15 "kestrand.exe (pid $controller) to end" ended "$controller"
    echo "kestrand.exe (pid $controller) has ended"

    say "Log on again: the session starts the autostart entry the Run value made"
    Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp 2>/dev/null &
    xvfb_pid=$!
    listens() { xdpyinfo >/dev/null 2>&1; }
    until_ok 20 "Xvfb to listen again" listens
    start_desktop
    echo "$ gio launch $entry"
    gio launch "$entry"
    await Kestrand tray
    step tray
    step tray click
    await Disable menu
    screenshot 7-logged-on-again
    step menu dismiss
fi

say "Screenshots of the screen at each step"
for shot in "${saved[@]}"; do
    echo "  $shot"
done
