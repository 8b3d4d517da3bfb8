// desk shot --menu and desk shot --tray: the open popup menu of a tray
// program in its own process, and tray icons of this process, written as
// PNG files and read back by an independent decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine/menu_record.h"
#include "platform/win32.h"
#include "tests/support/png_decode.h"
#include "tests/support/temp_machine.h"
#include "tests/support/window_thread.h"

namespace {

using testing_support::DecodedPixel;
using testing_support::RunDesk;
using testing_support::RunningProgram;
using testing_support::TempMachine;
using testing_support::WaitFor;

constexpr unsigned kFace = 0xC0C0C0;
constexpr unsigned kHighlight = 0x800000;  // COLORREF: navy
constexpr unsigned kRed = 0x0000FF;        // COLORREF: RGB(255, 0, 0)

// The shot's exit code; the decoder's output in `decoded` when it wrote one.
int Shot(const TempMachine& machine, std::vector<std::string> args, std::string* decoded,
         std::string* err = nullptr) {
    std::string png = (machine.Folder() / "shot.png").string();
    args.insert(args.begin(), "shot");
    args.push_back(png);
    auto result = RunDesk(args);
    if (err)
        *err = result.err;
    decoded->clear();
    if (result.exitCode == 0) {
        EXPECT_TRUE(testing_support::DecodePng(png, decoded)) << *decoded;
    }
    return result.exitCode;
}

std::string SizeLine(const std::string& decoded) {
    return decoded.substr(0, decoded.find('\n'));
}

bool MenuShows(const std::string& text) {
    return RunDesk({"menu"}).out.find(text) != std::string::npos;
}

TEST(DeskShotMenu, WritesTheOpenMenuAsDrawn) {
    TempMachine machine;
    std::string decoded, err;
    EXPECT_EQ(Shot(machine, {"--menu"}, &decoded, &err), 1);
    EXPECT_NE(err.find("no menu is open"), std::string::npos) << err;

    RunningProgram probe("tray_probe", {});
    ASSERT_TRUE(probe.ReadLine());
    ASSERT_EQ(RunDesk({"tray", "click", "right"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([] { return MenuShows("Cancel"); }));
    auto menus = layer::ListMenuRecords(machine.Folder());
    ASSERT_EQ(menus.size(), 1u);
    const layer::MenuRecord& menu = menus[0];
    ASSERT_EQ(menu.items.size(), 2u);

    ASSERT_EQ(Shot(machine, {"--menu"}, &decoded), 0);
    if (!decoded.empty()) {
        EXPECT_EQ(SizeLine(decoded),
                  std::to_string(menu.width) + " " + std::to_string(menu.height));
        // The raised edge: dark outside at the bottom right, the face inside.
        EXPECT_EQ(DecodedPixel(decoded, menu.width - 1, menu.height - 1), 0u);
        EXPECT_EQ(DecodedPixel(decoded, menu.width - 5, menu.height - 5), kFace);
    }

    ASSERT_EQ(RunDesk({"menu", "highlight", "Cancel"}).exitCode, 0);
    ASSERT_EQ(Shot(machine, {"--menu"}, &decoded), 0);
    if (!decoded.empty()) {
        const auto& cancel = menu.items[1].rect;
        const auto& disable = menu.items[0].rect;
        EXPECT_EQ(DecodedPixel(decoded, cancel.left - menu.x, cancel.top - menu.y), kHighlight);
        EXPECT_EQ(DecodedPixel(decoded, disable.left - menu.x, disable.top - menu.y), kFace);
    }

    ASSERT_EQ(RunDesk({"menu", "pick", "Cancel"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([] { return !MenuShows("Cancel"); }));
    EXPECT_EQ(Shot(machine, {"--menu"}, &decoded), 1);
    EXPECT_EQ(RunDesk({"shot", "--menu"}).exitCode, 2);
    EXPECT_EQ(RunDesk({"shot", "--menu", "a.png", "b.png"}).exitCode, 2);
}

// Tray icons of this process: a 16×16 image red where opaque, clear in its
// right half, beside a 32×32 blue one the tray does not show; and an icon
// declared without images.
constexpr WORD kHalfIcon = 251;
constexpr WORD kBareIcon = 252;

layer::IconImage IconOf(int size, BYTE index, bool rightHalfClear) {
    layer::IconImage image;
    image.width = image.height = size;
    image.colours = 16;
    image.palette.assign(16, 0x000000);
    image.palette[0] = 0xFF0000;  // 0x00RRGGBB: red
    image.palette[1] = 0x0000FF;  // blue
    image.pixels.assign(size * size, index);
    image.mask.assign(size * size, 0);
    for (int y = 0; y < size; ++y)
        for (int x = size / 2; x < size; ++x)
            image.mask[y * size + x] = rightHalfClear;
    return image;
}

const layer::ResourceTable resources(
    {{kHalfIcon, "shot test, half clear", {IconOf(32, 1, false), IconOf(16, 0, true)}},
     {kBareIcon, "shot test, no images"}},
    {});

TEST(DeskShotTray, WritesAnIconAsTheTrayShowsIt) {
    TempMachine machine;
    std::string decoded, err;
    EXPECT_EQ(Shot(machine, {"--tray"}, &decoded, &err), 1);
    EXPECT_NE(err.find("no tray icon"), std::string::npos) << err;

    HWND window = testing_support::CreateTestWindow("tray owner");
    ASSERT_TRUE(window);
    HINSTANCE self = GetModuleHandleA(nullptr);
    NOTIFYICONDATAA pictured{};
    pictured.hWnd = window;
    pictured.uID = 5;
    pictured.uFlags = NIF_ICON;
    pictured.hIcon = LoadIconA(self, MAKEINTRESOURCEA(kHalfIcon));
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &pictured));

    // The only icon, unnamed or by its id.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--tray"}, std::vector<std::string>{"--tray", "5"}}) {
        SCOPED_TRACE(args.size());
        ASSERT_EQ(Shot(machine, args, &decoded), 0);
        if (decoded.empty())
            continue;
        EXPECT_EQ(SizeLine(decoded), "16 16");
        EXPECT_EQ(DecodedPixel(decoded, 0, 0), kRed);
        EXPECT_EQ(DecodedPixel(decoded, 7, 15), kRed);
        EXPECT_EQ(DecodedPixel(decoded, 8, 0), kFace);  // the mask shows the panel
        EXPECT_EQ(DecodedPixel(decoded, 15, 15), kFace);
    }

    // Two icons: one must be named; an icon without images has no picture.
    NOTIFYICONDATAA bare{};
    bare.hWnd = window;
    bare.uID = 6;
    bare.uFlags = NIF_ICON;
    bare.hIcon = LoadIconA(self, MAKEINTRESOURCEA(kBareIcon));
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &bare));
    EXPECT_EQ(Shot(machine, {"--tray"}, &decoded, &err), 1);
    EXPECT_NE(err.find("id 5"), std::string::npos) << err;
    EXPECT_NE(err.find("id 6"), std::string::npos) << err;
    EXPECT_EQ(Shot(machine, {"--tray", "6"}, &decoded, &err), 1);
    EXPECT_NE(err.find("no image"), std::string::npos) << err;
    EXPECT_EQ(Shot(machine, {"--tray", "7"}, &decoded), 1);
    EXPECT_EQ(Shot(machine, {"--tray", "five"}, &decoded), 2);
    EXPECT_EQ(RunDesk({"shot", "--tray"}).exitCode, 2);

    // A changed icon shows its new image; a removed one is gone.
    pictured.hIcon = bare.hIcon;
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &pictured));
    EXPECT_EQ(Shot(machine, {"--tray", "5"}, &decoded), 1);
    bare.hIcon = LoadIconA(self, MAKEINTRESOURCEA(kHalfIcon));
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &bare));
    EXPECT_EQ(Shot(machine, {"--tray", "6"}, &decoded), 0);
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &bare));
    EXPECT_EQ(Shot(machine, {"--tray", "6"}, &decoded), 1);
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &pictured));
    DestroyWindow(window);
}

}  // namespace
