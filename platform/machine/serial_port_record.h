// The run-state record of an open pseudo-terminal port: `serial`/NAME (NAME
// the COM name, "COM1"), published by the process that holds the port while
// it is open, and read by `desk remote` and the tests to reach the port's far
// end. Its fields:
//
//   device    the devices file's device ("pty")
//   socket    the abstract Unix socket name the layer's end serves
//             (linux/pty_line.h)
//   terminal  the terminal side's host path (/dev/pts/N)
//
// Stale records (their owner gone) are passed over and removed by the run
// state's listing, as every record is.
//
// Tested through win_comm_test.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"

namespace layer {

struct SerialPortRecord {
    std::string comName;  // "COM1"
    std::string device;
    std::string socket;
    std::string terminal;
    // The owner, as read back; ignored when publishing (it is this process).
    int pid = 0;
    uint64_t startTime = 0;
};

// Publishes (or replaces) this process's record of the port.
Status PublishSerialPortRecord(const SerialPortRecord& record);
void RemoveSerialPortRecord(std::string_view comName);
// The live records of a machine's open ports.
std::vector<SerialPortRecord> ListSerialPortRecords(const std::filesystem::path& machineFolder);
// The live record of one port (the name in any case); nothing when no
// program has it open.
std::optional<SerialPortRecord> FindSerialPortRecord(const std::filesystem::path& machineFolder,
                                                     std::string_view comName);

}  // namespace layer
