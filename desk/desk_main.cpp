// desk: a person's (or a test's) hands on a machine folder.
#include <cstdio>
#include <cstring>

#include "desk/commands.h"

namespace desk {

namespace {

std::vector<Command>& Table() {
    static std::vector<Command> table;
    return table;
}

void PrintHelp(FILE* to) {
    std::fprintf(to, "usage: desk COMMAND ...\n");
    for (const Command& c : Table())
        std::fprintf(to, "%s", c.usage);
    std::fprintf(to,
                 "The machine folder is $KESTRAND_MACHINE, else "
                 "$XDG_STATE_HOME/kestrand/machine.\n");
}

}  // namespace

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
    if (std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0 ||
        std::strcmp(argv[1], "-h") == 0) {
        for (const desk::Command& c : desk::AllCommands())
            std::printf("%s", c.usage);
        return desk::kOk;
    }
    for (const desk::Command& c : desk::AllCommands()) {
        if (std::strcmp(c.name, argv[1]) == 0) {
            desk::Args args(argv + 2, argv + argc);
            return c.run(args);
        }
    }
    std::fprintf(stderr, "desk: unknown command '%s'\n", argv[1]);
    return desk::Usage("");
}
