// The installer's dialog as a person sees it, on a machine of each of the
// product's languages: the whole window's picture (frame, caption, face,
// controls) read back from the running setup.exe. Structure is compared,
// never whole images, so a font's version cannot break these tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/machine/dialog_record.h"
#include "platform/machine/journal.h"
#include "platform/machine/machine.h"
#include "platform/machine/window_pictures.h"
#include "platform/machine/window_record.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunningProgram;
using testing_support::TempMachine;
using testing_support::WaitFor;

// Pixels as pictures hold them: 0x00BBGGRR.
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kFace = 0xC0C0C0;
constexpr uint32_t kNavy = 0x800000;
constexpr uint32_t kYellow = 0x00FFFF;
constexpr uint32_t kBlue = 0xFF0000;
constexpr int kFrame = 3;
constexpr int kCaption = 18;

struct Language {
    uint16_t lang;
    const char* name;
    const char* yes;  // the default button's text
};

const Language kLanguages[] = {
    {0x0409, "English", "Yes"},           {0x0407, "German", "Ja"},
    {0x0411, "Japanese", "はい"},         {0x0804, "SimplifiedChinese", "是"},
    {0x0404, "TraditionalChinese", "是"},
};

void PrintTo(const Language& language, std::ostream* out) {
    *out << language.name;
}

class SetupDialogPicture : public testing::TestWithParam<Language> {};

// The dialog's record once shown with its texts, and its first painted
// picture of the whole window.
struct Shown {
    layer::DialogRecord dialog;
    layer::Picture picture;
};

std::optional<Shown> WaitForPaintedDialog(const fs::path& machine) {
    Shown shown;
    bool ok = WaitFor(
        [&] {
            for (const auto& d : layer::ListDialogRecords(machine)) {
                if (d.templateNumber != 102 || !d.visible)
                    continue;
                auto picture = layer::LastPicture(machine, layer::HandleNumberText(d.handle),
                                                  layer::PictureArea::kWindow);
                if (!picture || picture->width != d.rect.right - d.rect.left)
                    return false;  // not yet painted, or framed, at its size
                shown = Shown{d, std::move(*picture)};
                return true;
            }
            return false;
        },
        std::chrono::seconds(20));
    if (!ok)
        return std::nullopt;
    return shown;
}

// A control's rectangle in the picture (whose origin is the window's).
struct Box {
    int left, top, right, bottom;
};
Box InPicture(const layer::DialogRecord& d, const layer::ControlRecord& c) {
    return {c.rect.left - d.rect.left, c.rect.top - d.rect.top, c.rect.right - d.rect.left,
            c.rect.bottom - d.rect.top};
}

int CountInside(const layer::Picture& p, const Box& b, uint32_t colour) {
    int n = 0;
    for (int y = b.top; y < b.bottom; ++y) {
        for (int x = b.left; x < b.right; ++x)
            n += p.At(x, y) == colour;
    }
    return n;
}

// Ink of black text: smoothed glyphs have few pixels of pure black.
int CountDark(const layer::Picture& p, const Box& b) {
    int n = 0;
    for (int y = b.top; y < b.bottom; ++y) {
        for (int x = b.left; x < b.right; ++x) {
            uint32_t c = p.At(x, y);
            n += (c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF) < 3 * 0x60;
        }
    }
    return n;
}

TEST_P(SetupDialogPicture, ShowsEveryControlInItsPlaceWithRealGlyphs) {
    const Language& language = GetParam();
    TempMachine machine(testing_support::FamilyNt(language.lang));
    RunningProgram setup((fs::path(KESTRAND_DISK1_DIR) / "setup.exe").string(), {});
    ASSERT_TRUE(setup.Started());
    std::optional<Shown> shown = WaitForPaintedDialog(machine.Folder());
    ASSERT_TRUE(shown);
    const layer::DialogRecord& d = shown->dialog;
    const layer::Picture& p = shown->picture;
    ASSERT_EQ(p.height, d.rect.bottom - d.rect.top);

    // The frame and the active caption, its title in white.
    EXPECT_EQ(p.At(1, 1), kWhite);
    EXPECT_EQ(p.At(p.width - 1, p.height - 1), kBlack);
    Box caption{kFrame + 20, kFrame, p.width / 2, kFrame + kCaption - 1};
    EXPECT_GT(CountInside(p, caption, kNavy), 0);
    EXPECT_GT(CountInside(p, caption, kWhite), 0) << "no title text";

    Box client{kFrame, kFrame + kCaption, p.width - kFrame, p.height - kFrame};
    int inkOutsideControls = CountDark(p, client);
    for (const layer::ControlRecord& c : d.controls) {
        SCOPED_TRACE(c.kind + " " + c.text);
        Box b = InPicture(d, c);
        inkOutsideControls -= CountDark(p, b);
        if (c.kind == "icon") {
            // The installer's icon: a yellow arrow into a blue box.
            EXPECT_EQ(p.At(b.left + 15, b.top + 5), kYellow);
            EXPECT_EQ(p.At(b.left + 15, b.top + 20), kBlue);
            EXPECT_EQ(p.At(b.left + 1, b.top + 1), kFace);  // the mask shows the face
            continue;
        }
        // Text inside the control, leaving its edges out.
        Box inner{b.left + 4, b.top + 4, b.right - 4, b.bottom - 4};
        if (c.kind == "static")
            inner = b;
        EXPECT_GT(CountDark(p, inner), 0) << "no text drawn";
        if (c.kind == "button") {
            // Only the default button has the dark frame round it.
            bool isDefault = c.text == language.yes;
            EXPECT_EQ(p.At(b.left, b.top), isDefault ? kBlack : kWhite);
            EXPECT_EQ(p.At(b.right - 1, b.bottom - 1), kBlack);
        }
    }
    // No text ran out of its control.
    EXPECT_EQ(inkOutsideControls, 0);

    // Every character had a face.
    for (const auto& e : layer::ReadJournal(machine.Paths().JournalFile()))
        EXPECT_FALSE(e.kind == "font") << e.kind << " " << (e.fields.empty() ? "" : e.fields[0]);
}

INSTANTIATE_TEST_SUITE_P(Languages, SetupDialogPicture, testing::ValuesIn(kLanguages),
                         [](const testing::TestParamInfo<Language>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
