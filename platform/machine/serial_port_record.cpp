// The serial port's run-state record (see serial_port_record.h), on the
// run state's generic records.
#include "platform/machine/serial_port_record.h"

#include <map>

#include "platform/machine/machine.h"
#include "platform/machine/run_state.h"
#include "platform/machine/serial_device.h"

namespace layer {

namespace {

// Records of this kind are stored in the run folder as files named serial.PID.COMN.
constexpr char kKind[] = "serial";
constexpr char kDevice[] = "device";
constexpr char kSocket[] = "socket";
constexpr char kTerminal[] = "terminal";

// A missing field reads as an empty string.
std::string FieldOf(const RunRecord& record, const char* name) {
    auto it = record.fields.find(name);
    return it == record.fields.end() ? std::string() : it->second;
}

}  // namespace

// The id is upper-cased, so a port published as "com1" is found by a lookup for "COM1". The
// record's pid and startTime are not passed on; the run state writes this process as the owner.
Status PublishSerialPortRecord(const SerialPortRecord& record) {
    return PublishRunRecord(
               kKind, CanonicalComName(record.comName),
               {{kDevice, record.device}, {kSocket, record.socket}, {kTerminal, record.terminal}})
        .WithContext("cannot publish the port " + record.comName);
}

void RemoveSerialPortRecord(std::string_view comName) {
    // The name is upper-cased the same way, so this removes the file that publishing wrote.
    RemoveRecord(kKind, CanonicalComName(comName));
}

std::vector<SerialPortRecord> ListSerialPortRecords(const std::filesystem::path& machineFolder) {
    auto fromRun = [](const RunRecord& r) {
        SerialPortRecord port;
        // The id is folded again on reading, so every name compared later is in upper case.
        port.comName = CanonicalComName(r.id);
        port.device = FieldOf(r, kDevice);
        port.socket = FieldOf(r, kSocket);
        port.terminal = FieldOf(r, kTerminal);
        port.pid = r.pid;
        port.startTime = r.startTime;
        return port;
    };
    // In the run folder's order.
    return ListTypedRecords(machineFolder, kKind, fromRun,
                            [](const SerialPortRecord&, const SerialPortRecord&) { return false; });
}

std::optional<SerialPortRecord> FindSerialPortRecord(const std::filesystem::path& machineFolder,
                                                     std::string_view comName) {
    const std::string wanted = CanonicalComName(comName);
    return FindTypedRecord(ListSerialPortRecords(machineFolder), [&](const SerialPortRecord& port) {
        // Only a record with a socket counts. When several live records match, the first in
        // run-folder order is returned.
        return port.comName == wanted && !port.socket.empty();
    });
}

}  // namespace layer
