// desk machine create|show|set|check, desk journal.
#include <cstdio>

#include "desk/commands.h"
#include "desk/host_machine.h"
#include "desk/journal_reader.h"
#include "desk/window_lookup.h"
#include "platform/machine/autostart_entries.h"
#include "platform/machine/machine.h"
#include "platform/machine/private_files.h"
#include "platform/machine/registry_store.h"

namespace desk {

namespace {

namespace fs = std::filesystem;

// desk's own absolute path, which the machine's autostart entries run; empty
// when it cannot be read.
std::string OwnPath() {
    // /proc/self/exe is a link to the running executable, so reading it gives desk's absolute path
    // whatever directory or name it was started with; any error, such as no /proc, yields the
    // empty string.
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

const char kMachineUsage[] =
    "  desk machine create [--family nt|9x] [--lang HEX] [--oem CP] [--serial DEVICE|pty]\n"
    "  desk machine create --host\n"
    "  desk machine show\n"
    "  desk machine set NAME VALUE\n"
    "  desk machine check\n";

// Refuses to touch a machine that is already there.
bool MachineExists(const fs::path& folder) {
    // A machine counts as existing once its settings file does; the folder alone, or a journal
    // without settings, does not.
    return fs::exists(layer::Machine::At(folder).SettingsFile());
}

// Says why nothing is done and returns the kMissing code; the existing folder is left as it is.
int ExistingMachine(const fs::path& folder) {
    return Fail(kMissing, "a machine already exists in " + folder.string() +
                              " (remove the folder to start afresh)");
}

// The user's own machine: chosen from the host, then what is still missing.
int CreateForHost() {
    fs::path folder = layer::DefaultMachineFolder();
    if (MachineExists(folder))
        return ExistingMachine(folder);
    // ChooseForHost picks the settings and serial device from the host and lists what is still
    // lacking as needs; those needs are only printed below, nothing is installed here.
    HostMachine host = ChooseForHost(folder.string());
    if (layer::Status st = layer::CreateMachineFolder(folder, host.settings); !st)
        return Fail(kMissing, st.text());
    // An empty serial means no device was chosen, and the COM1 row below then reads none.
    if (!host.serial.empty()) {
        if (auto err = AttachSerial(folder, host.serial))
            return Fail(kMissing, *err);
    }
    const layer::Settings& s = host.settings;
    // One name-tab-value row per choice, then one need row per missing piece with the command that
    // would supply it.
    std::printf(
        "machine\t%s\nCOM1\t%s\nkey_sink\t%s\ndisplay\t%s\nautostart\t%s\n"
        "viewer\t%s\nlang\t%s\n",
        folder.c_str(), host.serial.empty() ? "none" : host.serial.c_str(), s.keySink.c_str(),
        s.display.c_str(), s.autostart.c_str(), s.viewer.c_str(), s.lang.c_str());
    for (const HostNeed& need : host.needs)
        std::printf("need\t%s\t%s\n", need.what.c_str(), need.command.c_str());
    return kOk;
}

// Either exactly --host, or options that each take the next argument as their value: --family 9x
// --oem 437 sets family and oem_cp, and a later repeat of an option overrides the earlier one.
int Create(const Args& args) {
    if (args.size() == 1 && args[0] == "--host")
        return CreateForHost();
    layer::Settings settings;
    bool oemGiven = false;
    std::string serial;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option with nothing after it, e.g. a trailing --lang, is a usage error before any
        // value is checked.
        if (i + 1 >= args.size())
            return Usage("machine");
        const std::string& v = args[++i];
        layer::Status st;
        if (a == "--family") {
            st = layer::SetSetting(&settings, "family", v);
        } else if (a == "--lang") {
            st = layer::SetSetting(&settings, "lang", v);
        } else if (a == "--oem") {
            st = layer::SetSetting(&settings, "oem_cp", v);
            oemGiven = true;
        } else if (a == "--serial") {
            serial = v;
            // The device is checked while parsing, so a bad one is a usage error and no folder is
            // made.
            if (auto err = CheckSerialDevice(serial))
                return Fail(kUsage, *err);
        } else {
            return Usage("machine");
        }
        if (!st)
            return Fail(kUsage, st.text());
    }
    // Recorded so that the machine's autostart entries run this same desk; empty when /proc could
    // not be read.
    settings.deskPath = OwnPath();
    // Code pages follow the final language, whatever position --lang had: an explicit --oem keeps
    // its OEM page, but the ANSI page is always the language's.
    auto [oem, ansi] = layer::CodePagesForLanguage(settings.LangId());
    if (!oemGiven)
        settings.oemCp = oem;
    settings.ansiCp = ansi;
    fs::path folder = layer::DefaultMachineFolder();
    // Checked only after parsing, so option errors are reported even when a machine already
    // exists.
    if (MachineExists(folder))
        return ExistingMachine(folder);
    if (layer::Status st = layer::CreateMachineFolder(folder, settings); !st)
        return Fail(kMissing, st.text());
    if (!serial.empty()) {
        if (auto err = AttachSerial(folder, serial))
            return Fail(kMissing, *err);
    }
    // On success only the new folder's path is printed.
    std::printf("%s\n", folder.c_str());
    return kOk;
}

// Prints the settings as tab-separated name/value rows under a '#' header, with the folder as the
// first row.
int Show() {
    fs::path folder = layer::DefaultMachineFolder();
    layer::Result<layer::Settings> settings = layer::LoadMachineSettings(folder);
    if (!settings)
        return Fail(kMissing, "no machine: " + settings.status().text());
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
    std::string formatted = layer::FormatSettings(*settings);
    while (start < formatted.size()) {
        size_t nl = formatted.find('\n', start);
        std::string line = formatted.substr(start, nl - start);
        size_t eq = line.find('=');
        out += line.substr(0, eq) + "\t" + line.substr(eq + 1) + "\n";
        start = nl + 1;
    }
    // The rows are gathered first and written with a single call after the header.
    std::fputs(out.c_str(), stdout);
    return kOk;
}

// Loads, changes one setting by name, saves, then resyncs autostart entries when needed; a
// rejected name or value is a usage error, load and save failures are kMissing.
int Set(const Args& args) {
    if (args.size() != 2)
        return Usage("machine");
    fs::path folder = layer::DefaultMachineFolder();
    layer::Result<layer::Settings> loaded = layer::LoadMachineSettings(folder);
    if (!loaded)
        return Fail(kMissing, "no machine: " + loaded.status().text());
    layer::Settings settings = *loaded;
    // A new language brings its code pages, unless they were set apart from it.
    auto implied = layer::CodePagesForLanguage(settings.LangId());
    // Compared before the change: say the language implies pages (437, 1252) and both stored pages
    // match, then a new lang brings its own pair; if oem_cp had been set to 850, both pages stay.
    bool cpsFollowLang = implied == std::make_pair(settings.oemCp, settings.ansiCp);
    if (layer::Status st = layer::SetSetting(&settings, args[0], args[1]); !st)
        return Fail(kUsage, st.text());
    if (args[0] == "lang" && cpsFollowLang) {
        auto [oem, ansi] = layer::CodePagesForLanguage(settings.LangId());
        settings.oemCp = oem;
        settings.ansiCp = ansi;
    }
    // The machine is set up from this desk: its autostart entries run it,
    // unless another desk is named.
    const std::string name = Lower(args[0]);
    // Taken from the settings as loaded, before this desk's path may replace it, so that a change
    // of desk can be seen below.
    const std::string recorded = loaded->deskPath;
    if (std::string self = OwnPath(); !self.empty() && name != "desk")
        settings.deskPath = self;
    if (layer::Status st = layer::SaveMachineSettings(folder, settings); !st)
        return Fail(kMissing, st.text());
    // The entries run the recorded desk: they follow it when it moves.
    if (name == "autostart" || (settings.autostart == "xdg" && settings.deskPath != recorded)) {
        // Rewritten when autostart itself was set, or under xdg when the desk path differs from
        // the recorded one, e.g. after any set run from a desk in a new place.
        if (layer::Status st = layer::SyncAutostartEntries(folder, settings); !st)
            return Fail(kMissing, st.text());
    }
    return kOk;
}

// The registry store's state: the store, its previous generation and the
// damaged stores kept aside. Exit 1 when neither generation loads.
int Check() {
    fs::path folder = layer::DefaultMachineFolder();
    if (!fs::exists(layer::Machine::At(folder).SettingsFile()))
        return Fail(kMissing, "no machine in " + folder.string());
    const layer::Machine machine = layer::Machine::At(folder);
    layer::RegistryStoreState state = layer::CheckRegistryStore(folder);
    // A loading part prints as ok, any other as its status text.
    auto text = [](const layer::Status& st) { return st.ok() ? std::string("ok") : st.text(); };
    std::printf("# part\tstate\tfile\n");
    std::printf("registry\t%s\t%s\n", text(state.current).c_str(), machine.RegistryFile().c_str());
    std::printf("previous\t%s\t%s\n", text(state.previous).c_str(),
                machine.RegistryPreviousFile().c_str());
    for (const fs::path& kept : state.damagedKept)
        std::printf("damaged\tkept\t%s\n", kept.c_str());
    // Fails only when both generations fail to load; a damaged store with a good previous
    // generation warns below and still exits kOk.
    if (!state.Usable())
        return Fail(kMissing,
                    "the registry store cannot be used: neither it nor its previous "
                    "generation loads");
    if (!state.current.ok())
        std::fprintf(stderr,
                     "desk: the registry store is %s; the next program to use it puts "
                     "its previous generation in its place\n",
                     state.current.text().c_str());
    return kOk;
}

// show and check accept no further arguments; create and set check their own.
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
    if (args[0] == "check" && rest.empty())
        return Check();
    return Usage("machine");
}

const char kJournalUsage[] = "  desk journal [--follow] [KIND]\n";

// --follow may repeat; at most one KIND, which may not begin with '-', so an unknown option is a
// usage error rather than a kind.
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
    // No header line: with no KIND every well-formed line is printed exactly as written, which the
    // handler receives unchanged.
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
