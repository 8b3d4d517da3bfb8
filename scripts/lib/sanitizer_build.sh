# The sanitizer build's CMake settings, one list for the test command, the
# fuzz runner and the soak, so that they share one build instead of each
# reconfiguring it: clang, -O1 (the root CMakeLists.txt), AddressSanitizer
# and UndefinedBehaviorSanitizer, the fuzz targets as libFuzzer programs, and
# ccache when this computer has it (a fresh CI clone may not; never required).
# Sourced; sets sanitizer_flags.
sanitizer_flags=(-DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
                 -DKESTRAND_SANITIZE=ON -DKESTRAND_FUZZ=ON)
if command -v ccache >/dev/null; then
    sanitizer_flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
