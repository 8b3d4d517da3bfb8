// A program of the desktop a test runs beside the product, as a person's
// session has it: a panel, a system tray, a window manager, a document
// viewer, installed from Debian and found on PATH. It runs on the test's
// display and session bus (the environment it is started in, with the
// additions given), with folders of its own for its settings and caches
// (XDG_CONFIG_HOME and the like, unless the additions name them), and is
// ended with the test.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class DesktopProgram {
  public:
    // Starts args[0] with `env` added to this process's environment; its
    // output is kept for Output(), its input is /dev/null.
    DesktopProgram(const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env = {});
    ~DesktopProgram();  // SIGTERM, then SIGKILL if it lingers
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;

    bool Started() const { return pid_ > 0; }
    // Still running (not ended on its own).
    bool Running();
    // What it wrote on its standard output and error so far, for a failure's
    // message.
    std::string Output() const;

  private:
    pid_t pid_ = -1;
    std::string log_;
    std::string home_;
};

// Whether `program` is on PATH; a test that needs it skips without.
bool Installed(const std::string& program);

}  // namespace testing_support
