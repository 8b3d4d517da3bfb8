#!/usr/bin/env bash
# The controller's soak run: builds the sanitizer build's controller_soak and
# runs it for MINUTES (30 by default) at low priority against an installed
# kestrand.exe on a private Xvfb and session bus, with remote presses, line
# noise, Disable/Enable through the panel, unplugs, log-outs and log-ons,
# watcher restarts and random bus calls. Not part of the test command.
#
#   scripts/soak.sh [MINUTES]        KESTRAND_SOAK_SEED=N repeats a run's choices
#
# Its log, the machine's journal and any sanitizer report go to
# build-sanitize/soak/DATE/; exit status 0 when every check held.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

minutes=${1:-30}
if ! [[ $minutes =~ ^[0-9]+([.][0-9]+)?$ ]] || [[ $minutes =~ ^0+([.]0*)?$ ]]; then
    echo "usage: scripts/soak.sh [MINUTES]" >&2
    exit 2
fi

build=${KESTRAND_SOAK_BUILD:-$root/build-sanitize}
source scripts/lib/sanitizer_build.sh
cmake -S . -B "$build" -G Ninja "${sanitizer_flags[@]}" -DKESTRAND_BENCH=ON -DKESTRAND_WERROR=ON \
    >/dev/null
nice -n 10 cmake --build "$build" -j 2 --target controller_soak

out=$build/soak/$(date -u +%Y%m%dT%H%M%SZ)
mkdir -p "$out"
seed=()
if [[ -n ${KESTRAND_SOAK_SEED:-} ]]; then
    seed=(--seed "$KESTRAND_SOAK_SEED")
fi
# Every program of the run, the soak itself included, writes its sanitizer
# reports into the run's folder (sanitizer.PID), where the soak looks at the
# end. The quarantine of freed memory is kept small (it would otherwise fill
# for many minutes) so that the controller's resident memory shows the
# program's own growth, not the sanitizer's.
export ASAN_OPTIONS=log_path=$out/sanitizer:detect_leaks=1:quarantine_size_mb=1
export UBSAN_OPTIONS=log_path=$out/sanitizer:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
status=0
nice -n 10 "$build/bin/controller_soak" "$minutes" --out "$out" "${seed[@]}" 2>&1 |
    tee "$out/log" || status=$?
# A report the soak could not see: its own, written as it ended.
shopt -s nullglob
for report in "$out"/sanitizer.*; do
    if grep -qE "Sanitizer|runtime error" "$report" && ! grep -qxF -- "--- $report" "$out/log"; then
        echo "--- $report (written after the soak's check)"
        cat "$report"
        status=1
    fi
done
echo "soak: log, journal and reports in $out"
exit "$status"
