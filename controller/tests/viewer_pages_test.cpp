// The remote turning the pages of a real document viewer: mupdf from Debian,
// managed and focused by openbox on a private Xvfb, showing a three-page PDF
// the test writes; the installed controller sends its keys through XTest
// (key_sink=xtest) and the viewer's title tells the page it shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine/machine_settings.h"
#include "tests/support/desktop_program.h"
#include "tests/support/installed_controller.h"
#include "tests/support/x_server.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DesktopProgram;
using testing_support::KeepScreenshot;
using testing_support::RunDesk;
using testing_support::RunningProgram;
using testing_support::WaitFor;
using testing_support::XServer;
using testing_support::XWindowInfo;

// Blank pages, as few bytes as a PDF can be: a catalog, a page tree and the
// pages, with the cross-reference table viewers check.
std::string BlankPdf(int pages) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    std::string kids;
    for (int i = 0; i < pages; ++i)
        kids += std::to_string(3 + i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                      " >>");
    for (int i = 0; i < pages; ++i)
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t table = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
    return pdf;
}

TEST(ViewerPages, RemotePressesTurnTheFocusedViewersPages) {
    XServer x;
    if (!x.Running())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    for (const char* program : {"openbox", "mupdf"}) {
        if (!testing_support::Installed(program))
            GTEST_SKIP() << program << " is not installed";
    }
    DesktopProgram openbox({"openbox", "--sm-disable"}, {{"DISPLAY", x.Name()}});
    ASSERT_TRUE(WaitFor([&] {
        return !x.Property32(x.Root(), "_NET_SUPPORTING_WM_CHECK").empty();
    })) << openbox.Output();

    layer::Settings settings = testing_support::FamilyNt();
    ASSERT_TRUE(layer::SetSetting(&settings, "display", x.Setting()));
    ASSERT_TRUE(layer::SetSetting(&settings, "key_sink", "xtest"));
    testing_support::InstalledController installed(settings);
    ASSERT_TRUE(installed.Ready()) << installed.Why();
    fs::path pdf = installed.Folder() / "pages.pdf";
    std::ofstream(pdf, std::ios::binary) << BlankPdf(3);

    DesktopProgram viewer({"mupdf", pdf.string()}, {{"DISPLAY", x.Name()}});
    std::optional<XWindowInfo> window;
    auto title = [&] { return window ? x.TextProperty(window->id, "WM_NAME") : std::string(); };
    // "pages.pdf - PAGE/3 (... dpi)"; the window manager gives it the focus.
    auto showsPage = [&](int page) {
        return WaitFor(
            [&] { return title().rfind("pages.pdf - " + std::to_string(page) + "/3", 0) == 0; });
    };
    ASSERT_TRUE(WaitFor([&] { return (window = x.FindByClass("mupdf")).has_value(); }))
        << viewer.Output();
    ASSERT_TRUE(showsPage(1)) << title();
    ASSERT_TRUE(WaitFor([&] {
        return x.Property32(x.Root(), "_NET_ACTIVE_WINDOW") == std::vector<uint32_t>{window->id};
    }));

    RunningProgram controller(installed.Program(), {});
    ASSERT_TRUE(WaitFor([] {
        return RunDesk({"journal", "driver"}).out.find("reception on") != std::string::npos;
    }));
    for (auto [press, page] : {std::pair{"down", 2}, {"down", 3}, {"up", 2}}) {
        SCOPED_TRACE(press);
        ASSERT_EQ(RunDesk({"remote", press}).exitCode, 0);
        EXPECT_TRUE(showsPage(page)) << title();
    }
    KeepScreenshot(x.Screenshot(), "viewer-page-2");
    ASSERT_EQ(RunDesk({"close", "Kestrand Control"}).exitCode, 0);
    EXPECT_EQ(controller.Wait(), 0);
}

}  // namespace
