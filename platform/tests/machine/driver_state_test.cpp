// The driver's state lines in the devices file: read back, replaced item by
// item, checked, and beside the serial ports' lines without touching them.
#include "platform/machine/driver_state.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/machine/serial_device.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::TempMachine;

// Interleaves serial-port assignments with driver-state changes in one machine folder. It then
// checks that COM1 still maps to its device and that the state reads back with the last value of
// each item, so two model writes leave B. The last three calls must be refused: a 64-character
// model, a model holding a tab, and a block value other than on.
TEST(DriverState, StateLinesLeaveTheSerialPortsAlone) {
    TempMachine machine;
    ASSERT_TRUE(layer::AssignSerialDevice(machine.Folder(), "COM1", "/dev/ttyS0"));
    ASSERT_TRUE(layer::ChangeDriverState(machine.Folder(), "block", "on", 437));
    ASSERT_TRUE(layer::ChangeDriverState(machine.Folder(), "model", "A", 437));
    ASSERT_TRUE(layer::ChangeDriverState(machine.Folder(), "model", "B", 437));
    ASSERT_TRUE(layer::AssignSerialDevice(machine.Folder(), "COM2", "pty"));

    EXPECT_EQ(layer::SerialDeviceOf(machine.Folder(), "COM1").value_or("<unreadable>"),
              "/dev/ttyS0");
    layer::Result<layer::DriverState> state = layer::ReadDriverState(machine.Folder());
    // When reading fails, the status text is printed with the failure.
    ASSERT_TRUE(state) << state.status().text();
    EXPECT_EQ(state->model, "B");
    EXPECT_TRUE(state->block);
    // fail was never changed, so it reads back false.
    EXPECT_FALSE(state->fail);

    EXPECT_FALSE(layer::ChangeDriverState(machine.Folder(), "model", std::string(64, 'M'), 437));
    EXPECT_FALSE(layer::ChangeDriverState(machine.Folder(), "model", "a\tb", 437));
    EXPECT_FALSE(layer::ChangeDriverState(machine.Folder(), "block", "yes", 437));
}

}  // namespace
