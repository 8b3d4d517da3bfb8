// desk's command table. Each family of commands lives in its own unit and
// registers itself here; desk_main.cpp only dispatches.
//
// Conventions every command follows: UTF-8 in and out, one record a line
// with tab-separated fields (a listing may start with a '#' header line);
// a missing thing is a message on standard error and exit 1; wrong usage
// prints the usage and exits 2.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace layer {
struct Picture;
}

namespace desk {

constexpr int kOk = 0;
constexpr int kMissing = 1;
constexpr int kUsage = 2;

using Args = std::vector<std::string>;

struct Command {
    const char* name;              // first word: "machine", "reg", "journal", ...
    const char* usage;             // lines shown by `desk help`
    int (*run)(const Args& args);  // args after the name
};

struct Registration {
    explicit Registration(Command command);
};

const std::vector<Command>& AllCommands();

// Prints "desk: <message>" on standard error and returns `code`.
int Fail(int code, const std::string& message);
// Every command's usage and where the machine folder is (`desk help`).
void PrintHelp(FILE* to);
// `desk help COMMAND`: that command's usage on standard output and kOk; an
// unknown name is a message and kMissing.
int HelpFor(const char* commandName);
// Prints the usage of one command and returns kUsage.
int Usage(const char* commandName);

// desk shot --menu FILE and desk shot --tray [ID] FILE (shot_extras.cpp),
// with the arguments after the option.
int ShotMenu(const Args& args);
int ShotTray(const Args& args);
// Writes a picture as a PNG file: kOk, or the message and kMissing.
int WritePng(const layer::Picture& picture, const std::string& file);

}  // namespace desk

#include <filesystem>
#include <optional>

namespace desk {

// Refuses a --serial argument that is neither a host path nor "pty".
std::optional<std::string> CheckSerialDevice(const std::string& device);
// Connects COM1 of a new machine to DEVICE (a host path, or "pty" for a
// pseudo-terminal that `desk remote` drives) and writes the registry keys
// both families use to name the port.
std::optional<std::string> AttachSerial(const std::filesystem::path& machineFolder,
                                        const std::string& device);

}  // namespace desk
