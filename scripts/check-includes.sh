#!/usr/bin/env bash
# Fails when an include runs upward. The layer's sides, from the top:
#   programs -> platform/win32.h -> afx/ -> calls/ -> desktop/ -> machine/ -> linux/ -> base/
# A unit may include its own side and any side below it, never one above.
# The programs' own code (src3/, controller/, installer/, uninstaller/)
# includes platform/win32.h alone; tests and tools may look anywhere.
# Usage: scripts/check-includes.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# One pass of awk over every source: a path's side as a depth (smaller is
# higher), and each include checked against its file's.
git ls-files -co --exclude-standard -- '*.h' '*.cpp' |
    grep -E '^(platform|src3|controller|installer|uninstaller)/' | grep -v '/tests/' |
    xargs awk '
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
        /^#include "platform\// {
            target = $2
            gsub(/"/, "", target)
            if (FILENAME !~ /^platform\//) {
                if (target != "platform/win32.h") {
                    printf "%s:%d: a program includes %s; it includes platform/win32.h alone\n",
                           FILENAME, FNR, target
                    bad = 1
                }
            } else if (depth(target) < depth(FILENAME)) {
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
