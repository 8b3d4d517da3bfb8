#!/usr/bin/env bash
# Fails when an include runs upward. The layer's sides, from the top:
#   programs -> platform/win32.h -> afx/ -> calls/ -> desktop/ -> machine/ -> linux/ -> base/
# A unit may include its own side and any side below it, never one above.
# The programs' own code (src3/, controller/, installer/, uninstaller/)
# includes platform/win32.h alone; tests and tools may look anywhere.
# Usage: scripts/check-includes.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# The side of a path, as a depth: smaller is higher.
depth() {
    case "$1" in
        platform/win32.h) echo 1 ;;
        platform/afx/*) echo 2 ;;
        platform/calls/*) echo 3 ;;
        platform/desktop/*) echo 4 ;;
        platform/machine/*) echo 5 ;;
        platform/linux/*) echo 6 ;;
        platform/base/*) echo 7 ;;
        *) echo 0 ;;
    esac
}

# Includes still running upward, each to be mended, never added to: the
# desktop's window and tray units still reach into the window calls they
# serve, until they take callbacks instead.
known_upward="
platform/desktop/panel_tray.cpp platform/calls/user/win_message.h
platform/desktop/panel_tray.cpp platform/calls/shell/win_shell.h
platform/desktop/panel_tray.h platform/calls/user/win_resource.h
platform/desktop/screen_windows.cpp platform/calls/classic_look/shell_painter.h
platform/desktop/screen_windows.cpp platform/calls/user/win_dialog.h
platform/desktop/screen_windows.cpp platform/calls/user/win_geometry.h
platform/desktop/screen_windows.cpp platform/calls/user/win_message.h
platform/desktop/screen_windows.cpp platform/calls/user/win_resource.h
platform/desktop/screen_windows.cpp platform/calls/shell/win_shell.h
platform/desktop/screen_windows.cpp platform/calls/classic_look/window_frame.h
platform/desktop/screen_windows.cpp platform/calls/user/window_table.h
platform/desktop/screen_windows.h platform/calls/user/win_window.h
platform/desktop/xembed_tray.cpp platform/calls/classic_look/shell_painter.h
platform/desktop/xembed_tray.h platform/calls/user/win_resource.h
"

bad=0
while IFS= read -r file; do
    case "$file" in
        */tests/*) continue ;;
        platform/*) from=$(depth "$file") ;;
        src3/* | controller/* | installer/* | uninstaller/*) from=program ;;
        *) continue ;;
    esac
    while IFS=: read -r line target; do
        if [ "$from" = program ]; then
            if [ "$target" != platform/win32.h ]; then
                echo "$file:$line: a program includes $target; it includes platform/win32.h alone"
                bad=1
            fi
            continue
        fi
        to=$(depth "$target")
        if [ "$to" -lt "$from" ] && ! grep -qxF "$file $target" <<<"$known_upward"; then
            echo "$file:$line: includes $target, which is above it"
            bad=1
        fi
    done < <(sed -n 's|^#include "\(platform/[^"]*\)".*|\1|p' "$file" | grep -n . || true)
done < <(git ls-files -co --exclude-standard -- '*.h' '*.cpp')

if [ "$bad" -ne 0 ]; then
    echo "includes run upward (order: programs, win32.h, afx, calls, desktop, machine, linux, base)" >&2
    exit 1
fi
echo "includes run downward only"
