#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/NAME_fuzz.cpp) with AddressSanitizer
# and UndefinedBehaviorSanitizer and runs each for SECONDS; fails when a target
# crashes. Usage: scripts/fuzz.sh [SECONDS] [TARGET...]  (TARGET: lang or lang_fuzz)
#
# Everything goes to build-fuzz/ (or $KESTRAND_FUZZ_DIR): objects, targets,
# one corpus folder per target (kept between runs) and crash artifacts. The
# seeds in tests/fuzz/corpus/NAME/ are read, never written. Extra libFuzzer
# flags for a target go in tests/fuzz/NAME_fuzz.options. The targets run in a
# temporary machine folder, in memory (/dev/shm) where there is one.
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

cxx=${CXX_FUZZ:-clang++}
# -g1: line tables for the reports, a fifth less compile time than -g.
# KESTRAND_FUZZ_OPT=-O0 compiles a third faster, for the test command's short
# runs; long runs keep libFuzzer's -O1.
opt=${KESTRAND_FUZZ_OPT:--O1}
out=${KESTRAND_FUZZ_DIR:-$root/build-fuzz}
mkdir -p "$out/obj$opt" "$out/bin" "$out/artifacts"
flags=(-std=c++20 -g1 "$opt" -fno-omit-frame-pointer -fno-sanitize-recover=all -I"$root")
# The library is instrumented for coverage too; only the targets link
# libFuzzer's main.
# The layer's text unit needs the font libraries' headers, its PNG writer
# libpng's, its display units xcb's, its session-bus units GIO's.
packages=(pangocairo fontconfig libpng xcb xcb-randr xcb-xtest gio-2.0)
read -r -a text_cflags <<< "$(pkg-config --cflags "${packages[@]}")"
read -r -a text_libs <<< "$(pkg-config --libs "${packages[@]}")"
lib_flags=("${flags[@]}" "${text_cflags[@]}" "-fsanitize=fuzzer-no-link,address,undefined")
link_flags=("${flags[@]}" "-fsanitize=fuzzer,address,undefined")

# An object is rebuilt when it is missing or older than its source or any
# header it included (from the compiler's dependency file).
stale() {
    local obj=$1 src=$2 deps dep
    [[ -f $obj && -f $obj.d && $obj -nt $src ]] || return 0
    deps=$(sed -e 's/^[^:]*://' -e 's/\\$//' "$obj.d")
    for dep in $deps; do
        [[ $dep -nt $obj ]] && return 0
    done
    return 1
}

# Every unit of the library and the layer wherever it sits, and the
# controller's (its main aside), whose receive path has a target; tests are
# not units.
mapfile -t units < <(find src3 platform controller -name tests -prune -o -name '*.cpp' -print |
    grep -v '^controller/main\.cpp$' | LC_ALL=C sort)
objects=()
pids=()
for src in "${units[@]}"; do
    obj=$out/obj$opt/${src//\//_}.o
    objects+=("$obj")
    if stale "$obj" "$src"; then
        echo "compiling $src"
        "$cxx" "${lib_flags[@]}" -MMD -MF "$obj.d" -c "$src" -o "$obj" &
        pids+=($!)
        # Two at a time: the machine is shared.
        if [[ ${#pids[@]} -ge 2 ]]; then
            wait "${pids[0]}"
            pids=("${pids[@]:1}")
        fi
    fi
done
for pid in "${pids[@]}"; do wait "$pid"; done
# An archive, so that a target links only the objects it needs.
lib=$out/libkestrand_fuzz.a
rm -f "$lib"
ar rcs "$lib" "${objects[@]}"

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
for src in "${sources[@]}"; do
    name=$(basename "$src" .cpp)
    bin=$out/bin/$name
    echo "== building $name"
    "$cxx" "${link_flags[@]}" "${text_cflags[@]}" "$src" "$lib" "${text_libs[@]}" -lpthread -o "$bin"
    corpus=$out/corpus/$name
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
        "$bin" "${corpora[@]}" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$out/artifacts/$name-" "${options[@]}"; then
        failed+=("$name")
    fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "fuzz targets failed: ${failed[*]} (inputs in $out/artifacts)" >&2
    exit 1
fi
echo "all fuzz targets ran ${seconds}s without a crash"
