// desk machine create|show|set, desk journal.
#include <cstdio>

#include "desk/commands.h"
#include "desk/journal_reader.h"
#include "platform/machine/machine.h"
#include "platform/machine/private_files.h"

namespace desk {

namespace {

namespace fs = std::filesystem;

const char kMachineUsage[] =
    "  desk machine create [--family nt|9x] [--lang HEX] [--oem CP] [--serial DEVICE|pty]\n"
    "  desk machine show\n"
    "  desk machine set NAME VALUE\n";

int Create(const Args& args) {
    layer::Settings settings;
    bool oemGiven = false;
    std::string serial;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i + 1 >= args.size())
            return Usage("machine");
        const std::string& v = args[++i];
        std::optional<std::string> err;
        if (a == "--family") {
            err = layer::ApplySetting(&settings, "family", v);
        } else if (a == "--lang") {
            err = layer::ApplySetting(&settings, "lang", v);
        } else if (a == "--oem") {
            err = layer::ApplySetting(&settings, "oem_cp", v);
            oemGiven = true;
        } else if (a == "--serial") {
            serial = v;
            err = CheckSerialDevice(serial);
        } else {
            return Usage("machine");
        }
        if (err)
            return Fail(kUsage, *err);
    }
    auto [oem, ansi] = layer::CodePagesForLanguage(settings.LangId());
    if (!oemGiven)
        settings.oemCp = oem;
    settings.ansiCp = ansi;
    fs::path folder = layer::DefaultMachineFolder();
    if (fs::exists(folder / "settings"))
        return Fail(kMissing, "a machine already exists in " + folder.string() +
                                  " (remove the folder to start afresh)");
    if (auto err = layer::CreateMachine(folder, settings))
        return Fail(kMissing, *err);
    if (!serial.empty()) {
        if (auto err = AttachSerial(folder, serial))
            return Fail(kMissing, *err);
    }
    std::printf("%s\n", folder.c_str());
    return kOk;
}

int Show() {
    fs::path folder = layer::DefaultMachineFolder();
    layer::Settings settings;
    if (auto err = layer::LoadMachine(folder, &settings))
        return Fail(kMissing, "no machine: " + *err);
    // Machines made before their folders were private stay as they were made.
    if (layer::IsOpenToOthers(folder))
        std::fprintf(stderr,
                     "desk: warning: the machine folder %s is open to other users "
                     "(chmod 700 it to keep its registry, journal and run state private)\n",
                     folder.c_str());
    std::printf("# name\tvalue\nfolder\t%s\n", folder.c_str());
    // Only the first '=' of each line separates; values may hold '='.
    std::string out;
    size_t start = 0;
    std::string formatted = layer::FormatSettings(settings);
    while (start < formatted.size()) {
        size_t nl = formatted.find('\n', start);
        std::string line = formatted.substr(start, nl - start);
        size_t eq = line.find('=');
        out += line.substr(0, eq) + "\t" + line.substr(eq + 1) + "\n";
        start = nl + 1;
    }
    std::fputs(out.c_str(), stdout);
    return kOk;
}

int Set(const Args& args) {
    if (args.size() != 2)
        return Usage("machine");
    fs::path folder = layer::DefaultMachineFolder();
    layer::Settings settings;
    if (auto err = layer::LoadMachine(folder, &settings))
        return Fail(kMissing, "no machine: " + *err);
    // A new language brings its code pages, unless they were set apart from it.
    auto implied = layer::CodePagesForLanguage(settings.LangId());
    bool cpsFollowLang = implied == std::make_pair(settings.oemCp, settings.ansiCp);
    if (auto err = layer::ApplySetting(&settings, args[0], args[1]))
        return Fail(kUsage, *err);
    if (args[0] == "lang" && cpsFollowLang) {
        auto [oem, ansi] = layer::CodePagesForLanguage(settings.LangId());
        settings.oemCp = oem;
        settings.ansiCp = ansi;
    }
    if (auto err = layer::SaveSettings(folder, settings))
        return Fail(kMissing, *err);
    return kOk;
}

int Machine(const Args& args) {
    if (args.empty())
        return Usage("machine");
    Args rest(args.begin() + 1, args.end());
    if (args[0] == "create")
        return Create(rest);
    if (args[0] == "show" && rest.empty())
        return Show();
    if (args[0] == "set")
        return Set(rest);
    return Usage("machine");
}

const char kJournalUsage[] = "  desk journal [--follow] [KIND]\n";

int JournalCommand(const Args& args) {
    bool follow = false;
    std::string kind;
    for (const std::string& a : args) {
        if (a == "--follow")
            follow = true;
        else if (kind.empty() && !a.empty() && a[0] != '-')
            kind = a;
        else
            return Usage("journal");
    }
    return ReadJournalLines(follow, "",
                            [&kind](const std::string& line, const layer::JournalEntry& entry) {
                                if (kind.empty() || entry.kind == kind)
                                    std::printf("%s\n", line.c_str());
                            });
}

Registration machineCommand({"machine", kMachineUsage, Machine});
Registration journalCommand({"journal", kJournalUsage, JournalCommand});

}  // namespace

}  // namespace desk
