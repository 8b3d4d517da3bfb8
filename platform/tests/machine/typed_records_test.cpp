// The typed run-state records read back what was published, texts with tabs
// and line ends included, and each kind lists only its own records.
//
// Tests window_record, tray_record, menu_record, msgbox_record,
// dialog_record and picture_record together over run_state.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "platform/machine/dialog_record.h"
#include "platform/machine/menu_record.h"
#include "platform/machine/msgbox_record.h"
#include "platform/machine/picture_record.h"
#include "platform/machine/tray_record.h"
#include "platform/machine/window_record.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::TempMachine;

// Texts a record must carry as they are: the record's own separators inside.
const std::string kAwkward[] = {
    "", "plain", "tab\there", "two\nlines\r\n", "back\\slash", "=equals=", "K\u00e4stchen"};

// Each awkward text gets a fresh machine, so no earlier round's record can be found. The title
// appends "!" so it differs from the class name, even for the empty text.
TEST(TypedRecords, WindowRoundTrips) {
    for (const std::string& text : kAwkward) {
        SCOPED_TRACE(text);
        TempMachine machine;
        layer::WindowRecord w;
        // The handle is wider than 32 bits and must read back whole.
        w.handle = 0x1234500010010;
        w.className = text;
        w.title = text + "!";
        w.visible = true;
        w.thread = 4242;
        ASSERT_TRUE(layer::PublishWindowRecord(w).ok());
        auto back = layer::FindWindowRecord(machine.Folder(), w.handle);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->owner, layer::ThisProcess());
        EXPECT_EQ(back->className, w.className);
        EXPECT_EQ(back->title, w.title);
        EXPECT_TRUE(back->visible);
        EXPECT_EQ(back->thread, 4242u);
        // A window record never shows up in the tray listing.
        EXPECT_TRUE(layer::ListTrayRecords(machine.Folder()).empty());
        layer::RemoveWindowRecord(w.handle);
        EXPECT_FALSE(layer::FindWindowRecord(machine.Folder(), w.handle));
    }
}

TEST(TypedRecords, TrayListsInTheOrderAdded) {
    TempMachine machine;
    // Icon 2 is published first but has the later added value, 200, against 100 for icon 1.
    layer::TrayRecord later{{}, 0x10010, 2, 131, "16x16x16", "tab\there", 0x500, 200};
    layer::TrayRecord first{{}, 0x10010, 1, 132, "", "two\nlines", 0x8001, 100};
    ASSERT_TRUE(layer::PublishTrayRecord(later).ok());
    ASSERT_TRUE(layer::PublishTrayRecord(first).ok());
    // Listing orders by the added field, so icon 1, with 100, comes first.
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
    // The owner, given empty, is filled in as this process.
    auto one = layer::FindTrayRecord(machine.Folder(), 0x10010, 2);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->owner, layer::ThisProcess());
    layer::RemoveTrayRecord(0x10010, 1);
    EXPECT_EQ(layer::ListTrayRecords(machine.Folder()).size(), 1u);
}

// Every menu field survives the round trip, including a negative x and twelve plus one items. With
// more than ten items, a text sort of their numbers would put item 10 before item 2.
TEST(TypedRecords, MenuKeepsItsItemsInOrder) {
    TempMachine machine;
    layer::MenuRecord menu;
    menu.id = "3";
    menu.window = 0x10014;
    menu.x = -5;
    menu.y = 700;
    menu.opened = 77;
    menu.width = 120;
    menu.height = 300;
    menu.highlighted = 11;
    // More than ten items: their order must not be the text order of numbers.
    for (int i = 0; i < 12; ++i)
        menu.items.push_back({100u + i,
                              i % 2 ? "checked,grayed" : "enabled",
                              kAwkward[i % std::size(kAwkward)],
                              {-2, 703 + 18 * i, 115, 721 + 18 * i}});
    // The last item has command 0xFFFFFFFF, state "popup" and a tab in its text. HasCommand is
    // false for it.
    menu.items.push_back({0xFFFFFFFF, "popup", "More\tStuff", {-2, 919, 115, 937}});
    ASSERT_TRUE(layer::PublishMenuRecord(menu).ok());
    auto menus = layer::ListMenuRecords(machine.Folder());
    ASSERT_EQ(menus.size(), 1u);
    const auto& back = menus[0];
    EXPECT_EQ(back.id, "3");
    EXPECT_EQ(back.window, 0x10014u);
    EXPECT_EQ(back.x, -5);
    EXPECT_EQ(back.y, 700);
    EXPECT_EQ(back.opened, 77u);
    EXPECT_EQ(back.width, 120);
    EXPECT_EQ(back.height, 300);
    EXPECT_EQ(back.highlighted, 11);
    ASSERT_EQ(back.items.size(), menu.items.size());
    for (size_t i = 0; i < menu.items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back.items[i].command, menu.items[i].command);
        EXPECT_EQ(back.items[i].state, menu.items[i].state);
        EXPECT_EQ(back.items[i].text, menu.items[i].text);
        const auto& got = back.items[i].rect;
        const auto& put = menu.items[i].rect;
        // The rect fields are compared together through tuples, so a mismatch shows all four
        // values.
        EXPECT_EQ(std::make_tuple(got.left, got.top, got.right, got.bottom),
                  std::make_tuple(put.left, put.top, put.right, put.bottom));
    }
    // Item 0 is "enabled" and can be picked; item 1 is "checked,grayed" and cannot.
    EXPECT_TRUE(back.items[0].Pickable());
    EXPECT_FALSE(back.items[1].Pickable());
    EXPECT_FALSE(back.items.back().HasCommand());
    // Removal is by the menu's text id.
    layer::RemoveMenuRecord("3");
    EXPECT_TRUE(layer::ListMenuRecords(machine.Folder()).empty());
}

// Builds a message box record from its texts and open time, leaving handle, rects and placed
// buttons at their defaults.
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

// Box "2" (opened 20) is published before box "1" (opened 10), yet "1" lists first, so the order
// follows the opened value.
TEST(TypedRecords, MessageBoxesListOldestFirst) {
    TempMachine machine;
    ASSERT_TRUE(layer::PublishMsgboxRecord(Box("2", "Second", "b\tc", "ok", "none", 20)).ok());
    ASSERT_TRUE(
        layer::PublishMsgboxRecord(Box("1", "First", "a\nb", "yes/no", "question", 10)).ok());
    auto boxes = layer::ListMsgboxRecords(machine.Folder());
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "First");
    EXPECT_EQ(boxes[0].text, "a\nb");
    EXPECT_EQ(boxes[0].icon, "question");
    EXPECT_EQ(boxes[1].text, "b\tc");
    // HasButton matches whole button names. "o" is not a button of "ok", though it is a prefix of
    // it.
    EXPECT_TRUE(boxes[1].HasButton("ok"));
    EXPECT_FALSE(boxes[1].HasButton("o"));
    // A box published without placed buttons reads back with none.
    EXPECT_TRUE(boxes[1].placedButtons.empty());
}

TEST(TypedRecords, MessageBoxKeepsItsPlaces) {
    TempMachine machine;
    layer::MsgboxRecord box = Box("7", "Kestrand", "text", "yes/no/cancel", "stop", 5);
    box.handle = 0x10030;
    box.rect = {-5, 10, 400, 200};
    box.iconRect = {20, 40, 52, 72};
    box.textRect = {64, 40, 380, 60};
    // Three buttons with numbers 6 to 8, named "yes", "no", "no". Their texts are the first three
    // awkward texts, the empty one first. Only the middle button has its flag set. Rects are 80
    // apart: 0 to 75, 80 to 155, 160 to 235.
    for (size_t i = 0; i < 3; ++i) {
        box.placedButtons.push_back(
            {6 + static_cast<int>(i), i ? "no" : "yes", kAwkward[i], i == 1,
             layer::RecordRect{80 * static_cast<int>(i), 150, 80 * static_cast<int>(i) + 75, 173}});
    }
    ASSERT_TRUE(layer::PublishMsgboxRecord(box).ok());
    auto boxes = layer::ListMsgboxRecords(machine.Folder());
    ASSERT_EQ(boxes.size(), 1u);
    // Publishing fills in the owner, so the expected record gets it before the whole record is
    // compared.
    box.owner = layer::ThisProcess();
    EXPECT_EQ(boxes[0], box);
}

// One control per awkward text. Control handles step by 4 from 0x10024 and numbers start at -1.
// The first control is an "icon", the rest "button". Each rect's bottom equals its index, and the
// flag holds on even indexes.
TEST(TypedRecords, DialogKeepsItsControls) {
    TempMachine machine;
    layer::DialogRecord d;
    d.handle = 0x10020;
    d.title = "Setup\tone";
    d.templateNumber = 901;
    d.font = "9 System";
    d.visible = true;
    d.rect = {-3, 4, 500, 300};
    for (size_t i = 0; i < std::size(kAwkward); ++i)
        d.controls.push_back({0x10024 + 4 * i, static_cast<int>(i) - 1, i ? "button" : "icon",
                              layer::RecordRect{1, 2, 3, static_cast<int>(i)}, i % 2 == 0,
                              kAwkward[i]});
    ASSERT_TRUE(layer::PublishDialogRecord(d).ok());
    auto back = layer::FindDialogRecord(machine.Folder(), d.handle);
    ASSERT_TRUE(back);
    d.owner = layer::ThisProcess();
    // Equality covers every dialog and control field, once the owner is filled in.
    EXPECT_EQ(*back, d);
    layer::RemoveDialogRecord(d.handle);
    EXPECT_TRUE(layer::ListDialogRecords(machine.Folder()).empty());
}

// A picture is keyed by the text "0x10010". Another key finds nothing, and removal makes even its
// own key find nothing.
TEST(TypedRecords, PictureSaysItsSize) {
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
