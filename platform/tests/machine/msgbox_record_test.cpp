// Message boxes' records list oldest first and keep their texts, buttons
// and places.
#include "platform/machine/msgbox_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/awkward_texts.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::kAwkwardTexts;
using testing_support::TempMachine;

// Builds message-box records with their texts, buttons, icon and opening time, publishes them in
// the machine folder, and lists them back. The list is ordered by opening time, not by order of
// publishing, and keeps tabs, newlines and button lists. Box sets only the fields both tests
// share; the second test adds the handle, rectangles and three placed buttons and compares the
// whole record.
layer::MsgboxRecord Box(const char* id, const char* caption, const char* text, const char* buttons,
                        const char* icon, uint64_t opened) {
    layer::MsgboxRecord box;
    box.id = id;
    box.caption = caption;
    box.text = text;
    box.buttons = buttons;
    box.icon = icon;
    box.opened = opened;
    return box;
}

TEST(MsgboxRecord, MessageBoxesListOldestFirst) {
    TempMachine machine;
    // Published first but opened at 20, after the box opened at 10, so listing must move it to
    // second place.
    ASSERT_TRUE(layer::PublishMsgboxRecord(Box("2", "Second", "b\tc", "ok", "none", 20)).ok());
    ASSERT_TRUE(
        layer::PublishMsgboxRecord(Box("1", "First", "a\nb", "yes/no", "question", 10)).ok());
    auto boxes = layer::ListMsgboxRecords(machine.Folder());
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "First");
    EXPECT_EQ(boxes[0].text, "a\nb");
    EXPECT_EQ(boxes[0].icon, "question");
    EXPECT_EQ(boxes[1].text, "b\tc");
    EXPECT_TRUE(boxes[1].HasButton("ok"));
    // HasButton wants a whole button name; o is only the start of ok.
    EXPECT_FALSE(boxes[1].HasButton("o"));
    // No buttons were placed, and none appear on reading back.
    EXPECT_TRUE(boxes[1].placedButtons.empty());
}

TEST(MsgboxRecord, MessageBoxKeepsItsPlaces) {
    TempMachine machine;
    layer::MsgboxRecord box = Box("7", "Kestrand", "text", "yes/no/cancel", "stop", 5);
    box.handle = 0x10030;
    box.rect = {-5, 10, 400, 200};
    box.iconRect = {20, 40, 52, 72};
    box.textRect = {64, 40, 380, 60};
    for (size_t i = 0; i < 3; ++i) {
        box.placedButtons.push_back(
            {6 + static_cast<int>(i), i ? "no" : "yes", kAwkwardTexts[i], i == 1,
             layer::RecordRect{80 * static_cast<int>(i), 150, 80 * static_cast<int>(i) + 75, 173}});
    }
    ASSERT_TRUE(layer::PublishMsgboxRecord(box).ok());
    auto boxes = layer::ListMsgboxRecords(machine.Folder());
    ASSERT_EQ(boxes.size(), 1u);
    // Publishing stamps this process as owner, so the expectation gets it just before comparing.
    box.owner = layer::ThisProcess();
    EXPECT_EQ(boxes[0], box);
}

}  // namespace
