// A menu's record keeps its items in order, more than ten of them, with
// their states, texts and places.
#include "platform/machine/menu_record.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <tuple>

#include "tests/support/awkward_texts.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::kAwkwardTexts;
using testing_support::TempMachine;

// Publishes one menu of twelve numbered items plus a closing popup item, then lists the machine
// folder's menus. It checks every header field and each item's command, state, text and rectangle,
// position by position. States decide Pickable: enabled is pickable, checked,grayed is not.
// Removing the menu by its id must leave no menus.
TEST(MenuRecord, MenuKeepsItsItemsInOrder) {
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
                              kAwkwardTexts[i % std::size(kAwkwardTexts)],
                              {-2, 703 + 18 * i, 115, 721 + 18 * i}});
    // Items step 18 down from 703, so item 11 spans 901 to 919 and the popup follows at 919 to
    // 937. Its all-ones command is the one for which HasCommand is false.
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
        // Compares the four sides as one tuple, so a mismatch shows all of them at once.
        EXPECT_EQ(std::make_tuple(got.left, got.top, got.right, got.bottom),
                  std::make_tuple(put.left, put.top, put.right, put.bottom));
    }
    // Item 0 is enabled and item 1 is checked,grayed, the two states the loop alternates.
    EXPECT_TRUE(back.items[0].Pickable());
    EXPECT_FALSE(back.items[1].Pickable());
    EXPECT_FALSE(back.items.back().HasCommand());
    layer::RemoveMenuRecord("3");
    EXPECT_TRUE(layer::ListMenuRecords(machine.Folder()).empty());
}

}  // namespace
