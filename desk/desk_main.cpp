// desk: a person's (or a test's) hands on a machine folder.
#include <cstdio>
#include <cstring>

#include "desk/commands.h"

namespace desk {

namespace {

// A function-local static is built on first use, so the Registration objects of other units, whose
// static initialisation may run before this unit's globals, always find the table ready.
std::vector<Command>& Table() {
    static std::vector<Command> table;
    return table;
}

}  // namespace

void PrintHelp(FILE* to) {
    std::fprintf(to, "usage: desk COMMAND ...\n");
    for (const Command& c : Table())
        std::fprintf(to, "%s", c.usage);
    std::fprintf(to, "  desk help [COMMAND]\n  desk --version\n");
    std::fprintf(to,
                 "The machine folder is $KESTRAND_MACHINE, else "
                 "$XDG_STATE_HOME/kestrand/machine.\n");
}

// Commands are appended in the order the units' static Registration objects run, and help and
// dispatch both follow that order. With two commands of the same name, HelpFor, Usage and main
// take the first one registered.
Registration::Registration(Command command) {
    Table().push_back(command);
}
const std::vector<Command>& AllCommands() {
    return Table();
}

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "desk: %s\n", message.c_str());
    return code;
}

int HelpFor(const char* commandName) {
    for (const Command& c : Table()) {
        if (std::strcmp(c.name, commandName) == 0) {
            std::printf("usage:\n%s", c.usage);
            return kOk;
        }
    }
    return Fail(kMissing, std::string("no command '") + commandName + "' (desk help lists them)");
}

// A name that matches no command, such as the empty one main passes, prints the whole help on
// standard error and still returns kUsage.
int Usage(const char* commandName) {
    for (const Command& c : Table()) {
        if (std::strcmp(c.name, commandName) == 0) {
            std::fprintf(stderr, "usage:\n%s", c.usage);
            return kUsage;
        }
    }
    PrintHelp(stderr);
    return kUsage;
}

}  // namespace desk

int main(int argc, char** argv) {
    if (argc < 2) {
        return desk::Usage("");
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("desk (Kestrand) %s\n", KESTRAND_VERSION);
        return desk::kOk;
    }
    if (std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0 ||
        std::strcmp(argv[1], "-h") == 0) {
        // Exactly one word after help shows that command, and more than one is wrong usage.
        if (argc == 3)
            return desk::HelpFor(argv[2]);
        if (argc > 3)
            return desk::Usage("help");
        desk::PrintHelp(stdout);
        return desk::kOk;
    }
    for (const desk::Command& c : desk::AllCommands()) {
        if (std::strcmp(c.name, argv[1]) == 0) {
            // The command sees only the words after its own name, so args[0] is its first
            // argument.
            desk::Args args(argv + 2, argv + argc);
            return c.run(args);
        }
    }
    // An unknown word gets its own message and then the whole help on standard error, and the exit
    // code is 2.
    std::fprintf(stderr, "desk: unknown command '%s'\n", argv[1]);
    return desk::Usage("");
}
