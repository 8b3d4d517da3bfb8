// A machine's settings: parsed, formatted, checked one by one.
#include "platform/machine/machine_settings.h"

#include <gtest/gtest.h>

namespace {

TEST(Settings, RoundTripAndDefaults) {
    layer::Settings s;
    ASSERT_TRUE(layer::SetSetting(&s, "family", "9x"));
    ASSERT_TRUE(layer::SetSetting(&s, "drive_q", "/tmp"));
    ASSERT_TRUE(layer::SetSetting(&s, "save_paintings", "on"));
    ASSERT_TRUE(layer::SetSetting(&s, "autostart", "xdg"));
    ASSERT_TRUE(layer::SetSetting(&s, "desk", "/opt/my tools/desk"));
    layer::Result<layer::Settings> parsed = layer::ParseSettings(layer::FormatSettings(s));
    ASSERT_TRUE(parsed) << parsed.status().text();
    const layer::Settings& back = *parsed;
    EXPECT_EQ(back.family, "9x");
    EXPECT_EQ(back.drives.at('Q'), "/tmp");
    EXPECT_EQ(back.drives.at('Z'), "/");
    EXPECT_EQ(back.other.at("save_paintings"), "on");
    EXPECT_EQ(back.autostart, "xdg");
    EXPECT_EQ(back.deskPath, "/opt/my tools/desk");
    EXPECT_EQ(back.oemCp, 437);
    EXPECT_EQ(back.LangId(), 0x0409);
}

// Z: is mapped by default; unmapping it (and every other drive) must last
// beyond the next load, which gives a file without drive lines the default.
TEST(Settings, NoDrivesMappedStaysSoWhenLoadedAgain) {
    layer::Settings s;
    ASSERT_TRUE(layer::SetSetting(&s, "drive_z", ""));
    ASSERT_TRUE(s.drives.empty());
    layer::Result<layer::Settings> parsed = layer::ParseSettings(layer::FormatSettings(s));
    ASSERT_TRUE(parsed) << parsed.status().text();
    EXPECT_TRUE(parsed->drives.empty());
    EXPECT_EQ(layer::FormatSettings(*parsed), layer::FormatSettings(s));
}

TEST(Settings, RejectsBadValues) {
    layer::Settings s;
    EXPECT_FALSE(layer::SetSetting(&s, "family", "95"));
    EXPECT_FALSE(layer::SetSetting(&s, "lang", "xyz"));
    EXPECT_FALSE(layer::SetSetting(&s, "desktop", "big"));
    EXPECT_FALSE(layer::SetSetting(&s, "drive_c", "/"));
    EXPECT_FALSE(layer::SetSetting(&s, "autostart", "systemd"));
    EXPECT_FALSE(layer::SetSetting(&s, "desk", "build/bin/desk"));
    // What the file could not give back: a line end in a value (or a '\r'
    // before its end), a name it would trim or take for a comment.
    struct Case {
        const char* name;
        std::string value;
    } unkept[] = {{"viewer", "/usr/bin/less\r"},
                  {"viewer", "a\nfamily=9x"},
                  {"drive_d", "/media/cd\n"},
                  {"extra", "x\r"},
                  {" extra", "x"},
                  {"extra\t", "x"},
                  {"#extra", "x"},
                  {"program_files", "C:\\X\nkey_sink=uinput"}};
    for (const Case& c : unkept)
        EXPECT_FALSE(layer::SetSetting(&s, c.name, c.value)) << c.name << "=" << c.value;
    EXPECT_TRUE(layer::SetSetting(&s, "viewer", "a\rb"));  // kept as it is
    layer::Result<layer::Settings> parsed = layer::ParseSettings("no equals sign\n");
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.status().text().find("line 1"), std::string::npos) << parsed.status().text();
}

TEST(Settings, LanguageImpliesCodePages) {
    struct Case {
        uint16_t lang;
        int oem, ansi;
    } cases[] = {{0x0409, 437, 1252}, {0x0407, 850, 1252}, {0x0404, 950, 950}, {0x0c04, 950, 950},
                 {0x0804, 936, 936},  {0x0411, 932, 932},  {0x0412, 949, 949}};
    for (const Case& c : cases) {
        auto [oem, ansi] = layer::CodePagesForLanguage(c.lang);
        EXPECT_EQ(oem, c.oem) << std::hex << c.lang;
        EXPECT_EQ(ansi, c.ansi) << std::hex << c.lang;
    }
}

}  // namespace
