// A window's record reads back what was published, texts with the record's
// own separators included, and lists as no other kind.
#include "platform/machine/window_record.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/machine/tray_record.h"
#include "tests/support/awkward_texts.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::kAwkwardTexts;
using testing_support::TempMachine;

// Each shared awkward text gets a fresh machine. Class name and title carry the text, the title
// with "!" appended.
TEST(WindowRecord, WindowRoundTrips) {
    for (const std::string& text : kAwkwardTexts) {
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
        // The window record is not listed among tray records.
        EXPECT_TRUE(layer::ListTrayRecords(machine.Folder()).empty());
        // After removal, lookup by the same handle finds nothing.
        layer::RemoveWindowRecord(w.handle);
        EXPECT_FALSE(layer::FindWindowRecord(machine.Folder(), w.handle));
    }
}

}  // namespace
