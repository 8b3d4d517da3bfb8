// A temporary machine folder for one test: created fresh, made this process's
// machine (KESTRAND_MACHINE), removed afterwards. No test touches the default
// machine folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace testing_support {

class TempMachine {
  public:
    // Creates the machine with `settings`.
    explicit TempMachine(const layer::Settings& settings = layer::Settings());
    ~TempMachine();
    TempMachine(const TempMachine&) = delete;
    TempMachine& operator=(const TempMachine&) = delete;

    const std::filesystem::path& Folder() const { return folder_; }
    // Its files and folders, as the layer names them (journal, registry...).
    layer::Machine Paths() const { return layer::Machine::At(folder_); }
    // Host path of a drive-C: relative path such as "Program Files/x".
    std::filesystem::path C(const std::string& relative = "") const;

  private:
    std::filesystem::path folder_;
    // A test may enter a folder of the machine; the process goes back here.
    std::filesystem::path previousFolder_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// Settings of the 9x family with the code pages of the given language.
layer::Settings Family9x(uint16_t langId = 0x0409);
layer::Settings FamilyNt(uint16_t langId = 0x0409);

// Result of a finished child process.
struct RunResult {
    int exitCode = -1;  // -1 when killed by a signal or not started
    std::string out;
    std::string err;
};

// Runs a program of the build (bin directory) with arguments, in the current
// machine's environment, and waits for it (with a deadline).
RunResult RunTool(const std::string& program, const std::vector<std::string>& args,
                  std::chrono::milliseconds deadline = std::chrono::seconds(60));
RunResult RunDesk(const std::vector<std::string>& args);
std::string BinPath(const std::string& program);

// A program of the build running beside the test, with its standard input
// and output on pipes (standard error goes to the test's own). Killed on
// destruction if it is still running.
class RunningProgram {
  public:
    RunningProgram(const std::string& program, const std::vector<std::string>& args);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool Started() const { return pid_ > 0; }
    int Pid() const { return pid_; }
    // The next line of its output (without the line end); nothing when the
    // deadline passes or the output ends first.
    std::optional<std::string> ReadLine(
        std::chrono::milliseconds deadline = std::chrono::seconds(20));
    bool WriteLine(const std::string& line);
    // Its exit code once it has ended (-1 after a signal); nothing when the
    // deadline passes first.
    std::optional<int> Wait(std::chrono::milliseconds deadline = std::chrono::seconds(20));

  private:
    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
};

// Entries of a folder, such as /proc/self/fd or /proc/self/task.
size_t CountEntries(const std::filesystem::path& folder);

// Polls `condition` until it holds or the deadline passes; never a fixed sleep.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace testing_support
