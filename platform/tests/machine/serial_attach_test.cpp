// Tests of platform/machine/serial_attach.h.
#include "platform/machine/serial_attach.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/machine/serial_device.h"
#include "platform/win32.h"
#include "tests/support/files_and_journal.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::DeskRegValue;
using testing_support::Family9x;
using testing_support::FamilyNt;
using testing_support::ReadHost;
using testing_support::TempMachine;

// Each case checks that the registry value where its family looks holds the canonical port name.
// NT keys count from 1 for COM1; 9x keys count from 0, so COM1 is key 0 and COM3 is key 2.
TEST(SerialAttach, NamesThePortWhereEachFamilyLooks) {
    struct Case {
        const char* family;
        const char* com;
        const char* key;
        const char* value;
    } cases[] = {
        {"nt", "COM1", "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0501\\1\\Device Parameters",
         "PortName"},
        {"nt", "com2", "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0501\\2\\Device Parameters",
         "PortName"},
        {"9x", "COM1", "HKLM\\Enum\\ACPI\\*PNP0501\\0", "PORTNAME"},
        {"9x", "COM3", "HKLM\\Enum\\ACPI\\*PNP0501\\2", "PORTNAME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + c.com);
        // Each case gets a fresh machine of its own family, so earlier cases leave nothing behind.
        TempMachine machine(std::string(c.family) == "9x" ? Family9x() : FamilyNt());
        layer::Status attached = layer::AttachSerialDevice(machine.Folder(), c.com, "pty");
        ASSERT_TRUE(attached.ok()) << attached.text();
        // The expected value is the canonical name, not c.com, because "com2" is given in
        // lowercase.
        const std::string com = layer::CanonicalComName(c.com);
        EXPECT_EQ(DeskRegValue(c.key, c.value), com);
        std::string device;
        // The device reads back under the canonical name. When the line is unreadable, value_or
        // gives a text that no device equals.
        EXPECT_EQ(layer::SerialDeviceOf(machine.Folder(), com).value_or("<unreadable>"), "pty");
    }
}

// Attaching COM1 a second time replaces its device. COM2's line, written first, survives the
// rewrite. Lines are the name, a tab, the device and a newline.
TEST(SerialAttach, AgainReplacesTheDeviceAndKeepsOtherLines) {
    TempMachine machine;
    ASSERT_TRUE(layer::AttachSerialDevice(machine.Folder(), "COM2", "/dev/ttyS1").ok());
    ASSERT_TRUE(layer::AttachSerialDevice(machine.Folder(), "COM1", "pty").ok());
    ASSERT_TRUE(layer::AttachSerialDevice(machine.Folder(), "COM1", "/dev/ttyS0").ok());
    const std::string devices = ReadHost(machine.Paths().DevicesFile());
    EXPECT_EQ(devices.find("COM1\tpty"), std::string::npos) << devices;
    EXPECT_NE(devices.find("COM1\t/dev/ttyS0\n"), std::string::npos) << devices;
    EXPECT_NE(devices.find("COM2\t/dev/ttyS1\n"), std::string::npos) << devices;
}

// The names COM0, LPT1 and COM10 are refused. So are an empty device, the relative "ttyS0", a path
// containing a tab, and an uppercase "PTY". Each fails with ERROR_INVALID_PARAMETER and a message.
TEST(SerialAttach, BadNamesAndDevicesChangeNothing) {
    TempMachine machine;
    const std::string before = ReadHost(machine.Paths().DevicesFile());
    const std::string registryBefore = ReadHost(machine.Paths().RegistryFile());
    struct Case {
        const char* com;
        const char* device;
    } cases[] = {
        {"COM0", "pty"},   {"LPT1", "pty"},       {"COM10", "pty"}, {"COM1", ""},
        {"COM1", "ttyS0"}, {"COM1", "/dev/a\tb"}, {"COM1", "PTY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.com) + " " + c.device);
        layer::Status attached = layer::AttachSerialDevice(machine.Folder(), c.com, c.device);
        EXPECT_FALSE(attached.ok());
        EXPECT_EQ(attached.code(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
        EXPECT_FALSE(attached.text().empty());
    }
    // Neither the devices file nor the registry file changed across all the refusals, so every
    // check happens before any write.
    EXPECT_EQ(ReadHost(machine.Paths().DevicesFile()), before);
    EXPECT_EQ(ReadHost(machine.Paths().RegistryFile()), registryBefore);
}

// Attaching in a folder that holds no machine fails and does not create its devices file.
TEST(SerialAttach, AMissingMachineFails) {
    TempMachine outer;
    layer::Status attached = layer::AttachSerialDevice(outer.Folder() / "none", "COM1", "pty");
    EXPECT_FALSE(attached.ok());
    EXPECT_FALSE(
        std::filesystem::exists(layer::Machine::At(outer.Folder() / "none").DevicesFile()));
}

}  // namespace
