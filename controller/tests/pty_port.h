// A machine's COM1 on a pseudo-terminal, named where the NT family's system
// (or the 9x family's) keeps the port's name, as on a notebook with the
// receiver.
#pragma once

#include <gtest/gtest.h>

#include "platform/linux/serial_device.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"

inline void AttachPtyPort(const testing_support::TempMachine& machine, bool is9x = false) {
    ASSERT_FALSE(layer::MapSerialDevice(machine.Folder(), "COM1", "pty"));
    HKEY key;
    if (is9x) {
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Enum\\ACPI\\*PNP0501\\0", &key),
                  ERROR_SUCCESS);
        ASSERT_EQ(
            RegSetValueExA(key, "PORTNAME", 0, REG_SZ, reinterpret_cast<const BYTE*>("COM1"), 5),
            ERROR_SUCCESS);
    } else {
        ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE,
                                u"SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0501\\1\\Device "
                                u"Parameters",
                                &key),
                  ERROR_SUCCESS);
        ASSERT_EQ(
            RegSetValueExW(key, u"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"COM1"), 10),
            ERROR_SUCCESS);
    }
    RegCloseKey(key);
}
