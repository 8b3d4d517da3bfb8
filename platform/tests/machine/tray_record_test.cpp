// Tray icons' records list in the order the icons were added, texts with
// tabs and line ends included.
#include "platform/machine/tray_record.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_machine.h"

namespace {

using testing_support::TempMachine;

// Icon 2 is published before icon 1, yet icon 1 lists first because its added value, 100, is below
// 200. The order follows the added field, not the order of publishing.
TEST(TrayRecord, TrayListsInTheOrderAdded) {
    TempMachine machine;
    layer::TrayRecord later{{}, 0x10010, 2, 131, "16x16x16", "tab\there", 0x500, 200};
    layer::TrayRecord first{{}, 0x10010, 1, 132, "", "two\nlines", 0x8001, 100};
    ASSERT_TRUE(layer::PublishTrayRecord(later).ok());
    ASSERT_TRUE(layer::PublishTrayRecord(first).ok());
    auto icons = layer::ListTrayRecords(machine.Folder());
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_EQ(icons[0].id, 1u);
    EXPECT_EQ(icons[0].tip, "two\nlines");
    EXPECT_EQ(icons[0].message, 0x8001u);
    EXPECT_EQ(icons[1].id, 2u);
    EXPECT_EQ(icons[1].icon, 131);
    EXPECT_EQ(icons[1].images, "16x16x16");
    EXPECT_EQ(icons[1].tip, "tab\there");
    EXPECT_EQ(icons[1].added, 200u);
    // Lookup is by window and id. The owner, left empty ({}) in the published record, reads back
    // as this process.
    auto one = layer::FindTrayRecord(machine.Folder(), 0x10010, 2);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->owner, layer::ThisProcess());
    // Removing icon 1 leaves icon 2 listed alone.
    layer::RemoveTrayRecord(0x10010, 1);
    EXPECT_EQ(layer::ListTrayRecords(machine.Folder()).size(), 1u);
}

}  // namespace
