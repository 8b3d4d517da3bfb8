#!/usr/bin/env bash
# Fails when a unit of the layer has no test of its own. A unit (NAME.h and
# NAME.cpp, or either alone) in platform/FOLDER/ is tested by
# platform/tests/FOLDER/NAME_test.cpp, or says in its opening comment which
# test files test it ("Tested through win_menu_test.cpp."), each of which
# must exist.
# Usage: scripts/check-unit-tests.sh
set -euo pipefail
cd "$(dirname "$0")/.."

tests=$(git ls-files -co --exclude-standard -- '*_test.cpp' | sed 's|.*/||' | sort -u)
bad=0
for unit in $(git ls-files -co --exclude-standard -- 'platform/*.h' 'platform/*.cpp' |
    grep -v '^platform/tests/' | sed -E 's/\.(h|cpp)$//' | sort -u); do
    own="platform/tests/${unit#platform/}_test.cpp"
    [ -f "$own" ] && continue
    # The opening comment of the unit's header and source, as one line.
    opening=$(for f in "$unit.h" "$unit.cpp"; do
        if [ -f "$f" ]; then awk '!/^\/\//{exit} {sub(/^\/\/ ?/, ""); print}' "$f"; fi
    done | tr '\n' ' ')
    if [[ "$opening" != *"Tested through"* ]]; then
        echo "$unit: neither $own nor a \"Tested through\" line in its opening comment" >&2
        bad=1
        continue
    fi
    named=$(sed -E 's/.*Tested through//' <<<"$opening" | grep -oE '[A-Za-z0-9_]+_test\.cpp' || true)
    if [ -z "$named" ]; then
        echo "$unit: its \"Tested through\" line names no test file" >&2
        bad=1
    fi
    for name in $named; do
        if ! grep -qx "$name" <<<"$tests"; then
            echo "$unit: tested through $name, which does not exist" >&2
            bad=1
        fi
    done
done
if [ "$bad" -ne 0 ]; then
    echo "units without tests (each needs NAME_test.cpp beside the others or a \"Tested through\" note)" >&2
    exit 1
fi
echo "every unit of the layer has its tests"
