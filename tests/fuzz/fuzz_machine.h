// What the fuzz targets that read a machine's files share: the process's
// machine folder, made once, and the report of a broken expectation.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/machine/machine.h"

namespace fuzz_support {

// This process's machine, created when missing: KESTRAND_MACHINE (fuzz.sh
// sets a temporary one), else a temporary folder of its own, so that a target
// run by hand never touches a person's machine.
// A machine the first call finds missing is made with `settings`.
inline const std::filesystem::path& MachineFolder(const layer::Settings& settings = {}) {
    static const std::filesystem::path folder = [&] {
        if (!std::getenv("KESTRAND_MACHINE")) {
            std::string base = (std::filesystem::temp_directory_path() / "kestrand-fuzz-XXXXXX");
            if (!::mkdtemp(base.data()))
                std::abort();
            ::setenv("KESTRAND_MACHINE", (base + "/machine").c_str(), 1);
        }
        const std::filesystem::path wanted = std::getenv("KESTRAND_MACHINE");
        std::error_code ec;
        if (!std::filesystem::exists(wanted, ec) &&
            !layer::CreateMachineFolder(wanted, settings).ok())
            std::abort();
        return layer::CurrentMachine().Folder();
    }();
    return folder;
}

// Removes what `folder` holds, keeping the folder: every input starts from
// the same files, so that runs are reproducible.
inline void EmptyFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        std::filesystem::remove_all(entry.path(), ec);
    std::filesystem::create_directories(folder, ec);
}

// A broken expectation: said, then a crash libFuzzer keeps the input of.
[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz expectation broken: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

inline void Expect(bool holds, const std::string& what) {
    if (!holds)
        Fail(what);
}

}  // namespace fuzz_support
