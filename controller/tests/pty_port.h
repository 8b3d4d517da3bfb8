// A machine's COM1 on a pseudo-terminal, named where the machine's family
// keeps the port's name, as on a notebook with the receiver.
#pragma once

#include <gtest/gtest.h>

#include "platform/machine/serial_attach.h"
#include "tests/support/temp_machine.h"

// `is9x` says which family the machine was made with; the attachment follows
// the machine's own settings.
inline void AttachPtyPort(const testing_support::TempMachine& machine, bool is9x = false) {
    layer::Result<layer::Settings> settings = layer::LoadMachineSettings(machine.Folder());
    ASSERT_TRUE(settings) << settings.status().text();
    ASSERT_EQ(settings->Is9x(), is9x);
    layer::Status attached = layer::AttachSerialDevice(machine.Folder(), "COM1", "pty");
    ASSERT_TRUE(attached.ok()) << attached.text();
}
