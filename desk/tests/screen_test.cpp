// desk screen: the machine's display as a PNG, read back by an independent
// decoder; checked against a window of known colour on a private Xvfb.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <string>

#include "platform/machine/machine_settings.h"
#include "tests/support/png_decode.h"
#include "tests/support/temp_machine.h"
#include "tests/support/x_server.h"

namespace {

using testing_support::DecodedPixel;
using testing_support::RunDesk;
using testing_support::TempMachine;
using testing_support::WaitFor;
using testing_support::XServer;

constexpr uint32_t kXOrange = 0xFF8000;  // as X holds it: 0x00RRGGBB
constexpr unsigned kOrange = 0x0080FF;   // COLORREF: RGB(255, 128, 0)

// An X window of one colour at (100, 50), 200×120, on its own connection.
class ColouredWindow {
  public:
    explicit ColouredWindow(const std::string& display) {
        c_ = xcb_connect(display.c_str(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        id_ = xcb_generate_id(c_);
        uint32_t values[] = {kXOrange, 1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, screen->root, 100, 50, 200, 120, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c_, id_);
        xcb_flush(c_);
    }
    ~ColouredWindow() { xcb_disconnect(c_); }

  private:
    xcb_connection_t* c_;
    xcb_window_t id_;
};

TEST(DeskScreen, WritesTheWholeDisplayAsAPersonSeesIt) {
    XServer x;
    if (!x.Running())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    layer::Settings settings;
    ASSERT_TRUE(layer::SetSetting(&settings, "display", x.Setting()));
    TempMachine machine(settings);
    ColouredWindow window(x.Name());
    ASSERT_TRUE(WaitFor([&] { return x.Screenshot().At(150, 100) == kOrange; }));

    std::string png = (machine.Folder() / "screen.png").string();
    auto result = RunDesk({"screen", png});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::string decoded;
    ASSERT_TRUE(testing_support::DecodePng(png, &decoded)) << decoded;
    EXPECT_EQ(decoded.substr(0, decoded.find('\n')), "1024 768");
    // Red, green and blue each in place, and the window where X put it.
    EXPECT_EQ(DecodedPixel(decoded, 100, 50), kOrange);
    EXPECT_EQ(DecodedPixel(decoded, 299, 169), kOrange);
    EXPECT_NE(DecodedPixel(decoded, 300, 170), kOrange);
    EXPECT_NE(DecodedPixel(decoded, 99, 49), kOrange);
}

TEST(DeskScreen, RefusesWithoutADisplayOrAnUnreachableOneOrWrongUsage) {
    struct Case {
        const char* display;
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {"none", {"screen", "s.png"}, 1, "the machine has no display"},
        // A display number no server listens on.
        {"x11::4093", {"screen", "s.png"}, 1, "cannot open the display \":4093\""},
        {"none", {"screen"}, 2, "desk screen FILE.png"},
        {"none", {"screen", "a.png", "b.png"}, 2, "desk screen FILE.png"},
    };
    for (const Case& c : cases) {
        layer::Settings settings;
        ASSERT_TRUE(layer::SetSetting(&settings, "display", c.display));
        TempMachine machine(settings);
        auto result = RunDesk(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.display;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
}

}  // namespace
