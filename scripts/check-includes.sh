#!/usr/bin/env bash
# Fails when an include runs upward. The layer's sides, from the top:
#   programs -> platform/win32.h -> afx/ -> calls/ -> desktop/ -> machine/ -> linux/ -> base/
# A unit may include its own side and any side below it, never one above.
# The programs' own code (src3/, controller/, installer/, uninstaller/)
# includes platform/win32.h alone; tests and tools may look anywhere.
# Usage: scripts/check-includes.sh
set -euo pipefail
cd "$(dirname "$0")/.."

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

# One pass of awk over every source: a path's side as a depth (smaller is
# higher), and each include checked against its file's.
git ls-files -co --exclude-standard -- '*.h' '*.cpp' |
    grep -E '^(platform|src3|controller|installer|uninstaller)/' | grep -v '/tests/' |
    xargs awk -v known="$known_upward" '
        function depth(p) {
            if (p == "platform/win32.h") return 1
            if (p ~ /^platform\/afx\//) return 2
            if (p ~ /^platform\/calls\//) return 3
            if (p ~ /^platform\/desktop\//) return 4
            if (p ~ /^platform\/machine\//) return 5
            if (p ~ /^platform\/linux\//) return 6
            if (p ~ /^platform\/base\//) return 7
            return 0
        }
        BEGIN {
            n = split(known, lines, "\n")
            for (i = 1; i <= n; i++) allowed[lines[i]] = 1
        }
        /^#include "platform\// {
            target = $2
            gsub(/"/, "", target)
            if (FILENAME !~ /^platform\//) {
                if (target != "platform/win32.h") {
                    printf "%s:%d: a program includes %s; it includes platform/win32.h alone\n",
                           FILENAME, FNR, target
                    bad = 1
                }
            } else if (depth(target) < depth(FILENAME) && !((FILENAME " " target) in allowed)) {
                printf "%s:%d: includes %s, which is above it\n", FILENAME, FNR, target
                bad = 1
            }
        }
        END { exit bad }
    ' || {
    echo "includes run upward (order: programs, win32.h, afx, calls, desktop, machine, linux, base)" >&2
    exit 1
}
echo "includes run downward only"
