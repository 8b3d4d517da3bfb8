// Enters its own folder as the programs do at start-up, then writes what it
// saw to the host file named by KESTRAND_PROBE_OUT: its command line, the
// folder it worked out, and the current folder afterwards (UTF-8 lines).
#include <cstdio>
#include <cstdlib>

#include "src3/file.h"

int main() {
    SStrW line(GetCommandLineW());
    // Asked before entering: a relative start names the program from the
    // folder it was started in.
    SStrW folder = GetProgramFolder();
    EnterProgramFolder();
    SStrW cwd;
    cwd.SetFromCurrentDir();
    const char* out = std::getenv("KESTRAND_PROBE_OUT");
    if (!out)
        return 2;
    FILE* f = std::fopen(out, "w");
    if (!f)
        return 3;
    for (const SStrW* s : {&line, &folder, &cwd})
        std::fprintf(f, "%s\n", layer::WideToUtf8(s->Text()).c_str());
    std::fclose(f);
    return 0;
}
