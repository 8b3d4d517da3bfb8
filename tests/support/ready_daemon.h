// A service a test starts for itself (Xvfb, dbus-daemon): a program that says
// on its descriptor 3, in one line, that it is ready and where it listens.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

class ReadyDaemon {
  public:
    // Starts args[0] (found on PATH) with standard input on /dev/null and,
    // when quiet, standard error too; waits for its line or its end.
    ReadyDaemon(const std::vector<std::string>& args, bool quiet);
    ~ReadyDaemon() { Stop(); }
    ReadyDaemon(const ReadyDaemon&) = delete;
    ReadyDaemon& operator=(const ReadyDaemon&) = delete;

    // The line it said, without its newline; empty when it said none.
    const std::string& Line() const { return line_; }
    // Ends it now (SIGTERM) and reaps it.
    void Stop();

  private:
    pid_t pid_ = -1;
    std::string line_;
};

}  // namespace testing_support
