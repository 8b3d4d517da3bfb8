// desk shot: a painting program's window as a PNG, read back by an
// independent decoder; and the pictures a program saves while it
// dispatches nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/machine/machine.h"
#include "platform/machine/window_pictures.h"
#include "platform/win32.h"
#include "tests/support/png_decode.h"
#include "tests/support/temp_machine.h"
#include "tests/support/window_thread.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DecodedPixel;
using testing_support::RunDesk;
using testing_support::RunningProgram;
using testing_support::TempMachine;
using testing_support::WindowThread;

constexpr unsigned kWhite = 0xFFFFFF;
constexpr unsigned kBlack = 0x000000;
// Each colour is written as the decoder reports a pixel: 0xRRGGBB for the PNG, which is the
// COLORREF byte order reversed.
constexpr unsigned kBlue = 0xFF0000;  // COLORREF: RGB(0, 0, 255)
constexpr unsigned kFace = 0xC0C0C0;

// The probe's window: 412×60 less a 3-pixel frame; the bar of 384×32 at 17,17.
constexpr int kWindowWidth = 412;
constexpr int kWindowHeight = 60;
constexpr int kFrame = 3;
// The client area is the window less the frame on both sides: 412 - 2·3 = 406 wide and 60 - 2·3 =
// 54 high.
constexpr int kClientWidth = kWindowWidth - 2 * kFrame;
constexpr int kClientHeight = kWindowHeight - 2 * kFrame;
constexpr int kBarX = 17;
constexpr int kBarY = 17;
constexpr int kBarWidth = 384;

// The probe started and painted once; its window handle.
std::string StartProbe(RunningProgram& probe) {
    auto ready = probe.ReadLine();
    // The probe's first line must start with "ready "; anything else, or no line, gives "" so the
    // caller's ASSERT_FALSE stops the test.
    if (!ready || ready->rfind("ready ", 0) != 0)
        return "";
    // Drops the six characters of "ready " and keeps the handle text that follows.
    return ready->substr(6);
}

// Returns the exit code followed by stderr, so a clean success is exactly "0" and a failure starts
// with its code. Every call writes to the same shot.png in the machine folder, so each shot
// overwrites the last.
std::string Shot(const TempMachine& machine, const std::string& window, std::string* png,
                 bool client = true) {
    *png = (machine.Folder() / "shot.png").string();
    auto result =
        client ? RunDesk({"shot", "--client", window, *png}) : RunDesk({"shot", window, *png});
    return std::to_string(result.exitCode) + result.err;
}

TEST(DeskShot, WritesTheLastPaintedPictureAsPng) {
    TempMachine machine;
    RunningProgram probe("bar_probe", {});
    std::string handle = StartProbe(probe);
    ASSERT_FALSE(handle.empty());
    // At 0 the probe has only painted once at start; 33 first asks for a repaint and waits for the
    // probe to report it.
    for (int percent : {0, 33}) {
        SCOPED_TRACE(percent);
        if (percent) {
            ASSERT_TRUE(probe.WriteLine("show " + std::to_string(percent)));
            ASSERT_EQ(probe.ReadLine(), "painted " + std::to_string(percent));
        }
        // Named by title, handle and class, as desk close names windows.
        for (const std::string& name :
             {std::string("Bar Probe"), handle, std::string("barprobe")}) {
            SCOPED_TRACE(name);
            std::string png, decoded;
            ASSERT_EQ(Shot(machine, name, &png), "0");
            ASSERT_TRUE(testing_support::DecodePng(png, &decoded)) << decoded;
            EXPECT_EQ(decoded.substr(0, decoded.find('\n')),
                      std::to_string(kClientWidth) + " " + std::to_string(kClientHeight));
            // The pixel just above and left of the bar is the face colour, outside the bar's
            // frame.
            EXPECT_EQ(DecodedPixel(decoded, kBarX - 1, kBarY - 1), kFace);
            // The whole window: the same client area inside its raised frame.
            std::string whole;
            ASSERT_EQ(Shot(machine, name, &png, false), "0");
            ASSERT_TRUE(testing_support::DecodePng(png, &whole)) << whole;
            EXPECT_EQ(whole.substr(0, whole.find('\n')),
                      std::to_string(kWindowWidth) + " " + std::to_string(kWindowHeight));
            // In the whole window everything is offset by the frame, so the bar's corner moves
            // from 17,17 to 20,20.
            EXPECT_EQ(DecodedPixel(whole, kBarX + kFrame, kBarY + kFrame), kBlue);
            // The raised frame: dark at the outer bottom right, light at the top left just inside
            // the corner.
            EXPECT_EQ(DecodedPixel(whole, kWindowWidth - 1, kWindowHeight - 1), kBlack);
            EXPECT_EQ(DecodedPixel(whole, 1, 1), kWhite);
            EXPECT_EQ(DecodedPixel(decoded, kBarX, kBarY), kBlue);  // the frame
            // Width of the filled part, truncated: at 33 %, 33·384/100 = 126, so x = 17+125 is
            // blue and 17+126 is white.
            const int edge = percent * kBarWidth / 100;
            const int y = kBarY + 2;  // above the digits
            EXPECT_EQ(DecodedPixel(decoded, kBarX + 1, y), percent ? kBlue : kWhite);
            if (percent) {
                EXPECT_EQ(DecodedPixel(decoded, kBarX + edge - 1, y), kBlue);
                EXPECT_EQ(DecodedPixel(decoded, kBarX + edge, y), kWhite);
            }
        }
    }
    // The probe quits on request and must exit 0.
    ASSERT_TRUE(probe.WriteLine("quit"));
    EXPECT_EQ(probe.Wait(), 0);
}

TEST(DeskShot, MissingWindowsAndPicturesAndWrongUsage) {
    TempMachine machine;
    WindowThread unpainted("Unpainted");
    std::string png;
    // A window that exists but never painted has no picture: exit code 1 and a "no picture"
    // message.
    std::string result = Shot(machine, "Unpainted", &png);
    EXPECT_EQ(result.substr(0, 1), "1");
    EXPECT_NE(result.find("no picture"), std::string::npos) << result;
    EXPECT_EQ(Shot(machine, "Nowhere", &png).substr(0, 1), "1");
    // png still holds the path from the failed shots; neither failure wrote a file.
    EXPECT_FALSE(fs::exists(png));
    // Usage errors exit 2: no arguments, no output file, two output files, or --client without
    // one.
    EXPECT_EQ(RunDesk({"shot"}).exitCode, 2);
    EXPECT_EQ(RunDesk({"shot", "Unpainted"}).exitCode, 2);
    EXPECT_EQ(RunDesk({"shot", "Unpainted", "a.png", "b"}).exitCode, 2);
    EXPECT_EQ(RunDesk({"shot", "--client", "Unpainted"}).exitCode, 2);
}

TEST(SavedPictures, KeepEveryPaintInOrderAfterThePainterEnds) {
    layer::Settings settings;
    // With save_pictures on, the machine keeps every paint, not only the last one per window.
    ASSERT_TRUE(layer::SetSetting(&settings, "save_pictures", "on"));
    TempMachine machine(settings);
    std::string handle;
    {
        // The probe lives in its own scope, so it has exited before the saved pictures are read.
        RunningProgram probe("bar_probe", {});
        handle = StartProbe(probe);
        ASSERT_FALSE(handle.empty());
        // Three repaints in a row, no message dispatched between them.
        ASSERT_TRUE(probe.WriteLine("show 33 66 100"));
        for (const char* p : {"painted 33", "painted 66", "painted 100"})
            ASSERT_EQ(probe.ReadLine(), p);
        ASSERT_TRUE(probe.WriteLine("quit"));
        ASSERT_EQ(probe.Wait(), 0);
    }
    auto pictures = layer::SavedPictures(machine.Folder());
    // Four pictures: the first paint at start (0 %) plus the three repaints.
    ASSERT_EQ(pictures.size(), 4u);
    const int percents[] = {0, 33, 66, 100};
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(percents[i]);
        const layer::Picture& p = pictures[i];
        EXPECT_EQ(p.number, i + 1);
        EXPECT_EQ(p.window, handle);
        EXPECT_EQ(p.width, kClientWidth);
        // Edges are 0, 126, 253 and 384; at 100 % every column checked is blue.
        const int edge = percents[i] * kBarWidth / 100;
        // Columns 0 and 383 are skipped, since they are the bar's frame and stay blue at any
        // percent.
        for (int x = 1; x < kBarWidth - 1; ++x) {
            ASSERT_EQ(p.At(kBarX + x, kBarY + 2), x < edge ? kBlue : kWhite) << "x " << x;
        }
    }
    // The painter has gone: its window and last picture with it.
    std::string png;
    // Once the owner has exited, its window no longer resolves and there is no last picture for
    // it.
    EXPECT_EQ(Shot(machine, handle, &png).substr(0, 1), "1");
    EXPECT_FALSE(layer::LastPicture(machine.Folder(), handle));

    // desk lists the saved pictures and writes any of them.
    auto listed = RunDesk({"pictures"});
    EXPECT_EQ(listed.exitCode, 0);
    // The leading newline makes the row follow the header line; picture 2 is the 33 % paint.
    EXPECT_NE(listed.out.find("\n2\t" + handle + "\t" + std::to_string(kClientWidth)),
              std::string::npos)
        << listed.out;
    // Saved picture 2 is written as a PNG; its first bar column is blue because it is the 33 %
    // paint.
    EXPECT_EQ(RunDesk({"shot", "--saved", "2", png}).exitCode, 0);
    std::string decoded;
    ASSERT_TRUE(testing_support::DecodePng(png, &decoded)) << decoded;
    EXPECT_EQ(DecodedPixel(decoded, kBarX + 1, kBarY + 2), kBlue);  // 33 %
    // Nine names no saved picture and exits 1; a word instead of a number is a usage error and
    // exits 2.
    EXPECT_EQ(RunDesk({"shot", "--saved", "9", png}).exitCode, 1);
    EXPECT_EQ(RunDesk({"shot", "--saved", "two", png}).exitCode, 2);
    EXPECT_EQ(RunDesk({"pictures", "extra"}).exitCode, 2);
}

}  // namespace
