// A window picture's record says its number and size, found by its key.
#include "platform/machine/picture_record.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_machine.h"

namespace {

using testing_support::TempMachine;

// Publishes a picture record keyed by a window-handle string, with number 7 and size 320 by 200
// and the owner left empty. It finds the record again with this process as owner. No record is
// found under another key, or after removal.
TEST(PictureRecord, PictureSaysItsSize) {
    TempMachine machine;
    ASSERT_TRUE(layer::PublishPictureRecord({{}, "0x10010", 7, 320, 200}).ok());
    auto back = layer::FindPictureRecord(machine.Folder(), "0x10010");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->owner, layer::ThisProcess());
    EXPECT_EQ(back->number, 7u);
    EXPECT_EQ(back->width, 320);
    EXPECT_EQ(back->height, 200);
    EXPECT_FALSE(layer::FindPictureRecord(machine.Folder(), "0x10014"));
    layer::RemovePictureRecord("0x10010");
    EXPECT_FALSE(layer::FindPictureRecord(machine.Folder(), "0x10010"));
}

}  // namespace
