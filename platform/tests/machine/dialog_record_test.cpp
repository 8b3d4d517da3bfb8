// A dialog's record keeps its controls, texts with the record's own
// separators included.
#include "platform/machine/dialog_record.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "tests/support/awkward_texts.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::kAwkwardTexts;
using testing_support::TempMachine;

// Publishes a dialog record carrying one control per awkward text, with alternating visibility and
// numbers starting at -1. It finds the record again by handle in the machine folder and expects it
// equal to what was published. Removing it must leave no dialog records.
TEST(DialogRecord, DialogKeepsItsControls) {
    TempMachine machine;
    layer::DialogRecord d;
    d.handle = 0x10020;
    d.title = "Setup\tone";
    d.templateNumber = 901;
    d.font = "9 System";
    d.visible = true;
    d.rect = {-3, 4, 500, 300};
    for (size_t i = 0; i < std::size(kAwkwardTexts); ++i)
        d.controls.push_back({0x10024 + 4 * i, static_cast<int>(i) - 1, i ? "button" : "icon",
                              layer::RecordRect{1, 2, 3, static_cast<int>(i)}, i % 2 == 0,
                              kAwkwardTexts[i]});
    ASSERT_TRUE(layer::PublishDialogRecord(d).ok());
    auto back = layer::FindDialogRecord(machine.Folder(), d.handle);
    ASSERT_TRUE(back);
    // Publishing stamps this process as owner, so the expected record gets its owner only after
    // publishing and before the comparison.
    d.owner = layer::ThisProcess();
    EXPECT_EQ(*back, d);
    layer::RemoveDialogRecord(d.handle);
    EXPECT_TRUE(layer::ListDialogRecords(machine.Folder()).empty());
}

}  // namespace
