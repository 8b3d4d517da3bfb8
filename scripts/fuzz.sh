#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/NAME_fuzz.cpp) with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer and runs each for SECONDS;
# fails when a target crashes. Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
# (TARGET: lang or lang_fuzz)
#
# The build is a CMake build with KESTRAND_FUZZ in build-fuzz/ (or
# $KESTRAND_FUZZ_DIR: the test command uses its sanitizer build, which has
# the targets already). Beside it: one corpus folder per target (kept between
# runs) and crash artifacts. The seeds in tests/fuzz/corpus/NAME/ are read,
# never written. Extra libFuzzer flags for a target go in
# tests/fuzz/NAME_fuzz.options. The targets run in a temporary machine
# folder, in memory (/dev/shm) where there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=10
if [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi

sources=()
if [[ $# -eq 0 ]]; then
    sources=(tests/fuzz/*_fuzz.cpp)
    [[ -e ${sources[0]} ]] || { echo "no fuzz targets in tests/fuzz" >&2; exit 2; }
else
    for name in "$@"; do
        src=tests/fuzz/${name%_fuzz}_fuzz.cpp
        [[ -f $src ]] || { echo "no fuzz target $name ($src)" >&2; exit 2; }
        sources+=("$src")
    done
fi

out=${KESTRAND_FUZZ_DIR:-$root/build-fuzz}
source scripts/lib/sanitizer_build.sh
cmake -S . -B "$out" -G Ninja "${sanitizer_flags[@]}" >/dev/null
targets=()
for src in "${sources[@]}"; do
    targets+=("$(basename "$src" .cpp)")
done
cmake --build "$out" -j "$(nproc)" --target "${targets[@]}"
mkdir -p "$out/fuzz-artifacts"

# Targets that write files run much faster where a flush costs nothing.
scratch=${TMPDIR:-/tmp}
[[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]] && scratch=/dev/shm
machine=$(mktemp -d "$scratch/kestrand-fuzz-XXXXXX")
# Removed however the run ends, an interrupted one included.
trap 'rm -rf "$machine"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
export KESTRAND_MACHINE=$machine/machine

failed=()
for name in "${targets[@]}"; do
    corpus=$out/fuzz-corpus/$name
    mkdir -p "$corpus"
    # The writable folder first: libFuzzer adds what it finds to the first.
    corpora=("$corpus")
    [[ -d tests/fuzz/corpus/${name%_fuzz} ]] && corpora+=("tests/fuzz/corpus/${name%_fuzz}")
    options=()
    [[ -f tests/fuzz/$name.options ]] &&
        read -r -a options <<< "$(grep -v '^#' "tests/fuzz/$name.options" | tr '\n' ' ')"
    echo "== running $name for ${seconds}s"
    if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        LSAN_OPTIONS=suppressions=$root/tests/lsan.supp \
        "$out/bin/$name" "${corpora[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$out/fuzz-artifacts/$name-" "${options[@]}"; then
        failed+=("$name")
    fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "fuzz targets failed: ${failed[*]} (inputs in $out/fuzz-artifacts)" >&2
    exit 1
fi
echo "all fuzz targets ran ${seconds}s without a crash"
