// Icons with images: the images come back by handle, and the tray's run
// state names their sizes.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/machine/tray_record.h"
#include "platform/win32.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::TempMachine;

constexpr WORD kPictured = 231;
constexpr WORD kPlain = 232;

// Builds a square image: the palette holds `colours` entries, all the same grey, and every pixel
// uses palette slot `index`, with a zero mask. For example, Filled(16, 256, 200) gives 256 palette
// entries and 256 pixels that are all 200.
layer::IconImage Filled(int size, int colours, BYTE index) {
    layer::IconImage image;
    image.width = image.height = size;
    image.colours = colours;
    image.palette.assign(colours, 0x808080);
    image.pixels.assign(size * size, index);
    image.mask.assign(size * size, 0);
    return image;
}

// kPictured carries two images, while kPlain is listed with none, so an icon that loads but has no
// images can be checked apart from a missing one.
const layer::ResourceTable resources(
    {{kPictured, "icon test, pictured", {Filled(32, 16, 3), Filled(16, 256, 200)}},
     {kPlain, "icon test, plain"}},
    {});

TEST(IconImages, AreFoundByHandleAndNamedInTheTray) {
    HINSTANCE self = GetModuleHandleA(nullptr);
    auto images = layer::IconImages(LoadIconA(self, MAKEINTRESOURCEA(kPictured)));
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[1].pixels[0], 200);
    // The text joins one "WxHxColours" term per image, in the table's order and separated by
    // spaces.
    EXPECT_EQ(layer::IconImagesText(images), "32x32x16 16x16x256");
    EXPECT_TRUE(layer::IconImages(LoadIconA(self, MAKEINTRESOURCEA(kPlain))).empty());
    // A system icon and a null handle both give an empty list, not a failure.
    EXPECT_TRUE(layer::IconImages(LoadIconA(nullptr, IDI_APPLICATION)).empty());
    EXPECT_TRUE(layer::IconImages(nullptr).empty());

    TempMachine machine;
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "icon test";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, "icon test", "icon test", 0, 0, 0, 10, 10, nullptr, nullptr,
                                  self, nullptr);
    ASSERT_TRUE(window);
    NOTIFYICONDATAA data{};
    data.hWnd = window;
    data.uID = 1;
    data.uFlags = NIF_ICON;
    data.hIcon = LoadIconA(self, MAKEINTRESOURCEA(kPictured));
    // Adding the icon writes a tray record into the machine folder, and its images text is the
    // same as IconImagesText gives.
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
    auto tray = layer::ListTrayRecords(machine.Folder());
    ASSERT_EQ(tray.size(), 1u);
    EXPECT_EQ(tray[0].images, "32x32x16 16x16x256");
    data.hIcon = LoadIconA(self, MAKEINTRESOURCEA(kPlain));
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &data));
    // Swapping to the imageless icon through NIM_MODIFY empties the record's images text.
    EXPECT_EQ(layer::ListTrayRecords(machine.Folder())[0].images, "");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &data));
    DestroyWindow(window);
}

}  // namespace
