// Window pictures: what a window showed when a paint ended, kept so that
// another process (`desk shot`) or a test can look at it. What the shell
// draws itself is kept the same way under keys of its own instead of a
// handle: an open popup menu (MenuPictureKey in menu_record.h) and a tray
// icon as the tray shows it (TrayPictureKey in tray_record.h).
//
//   run/picture.PID.HANDLE   says that the window has a last painted picture
//                            (window=, width=, height=, and number= of its
//                            first paint at that size); a run-state
//                            record, stale once its owner is gone. The pixels
//                            stay in the owner, which writes them to a reply
//                            file when asked through its process channel
//                            (served on the channel's own thread, so even a
//                            program busy copying answers): repainting after
//                            every copied file must not write a picture each
//                            time.
//   run/pictures/NNNNNN      with the setting save_pictures=on, every painted
//                            picture of every window, numbered in painting
//                            order across the machine's processes; kept
//                            after their painter ends, so a test can look at
//                            pictures painted while the program dispatched
//                            no messages
//
// A whole picture as text: pid=, window= (its handle as `desk windows`
// prints it), number= (the window's paint count, or the saved picture's
// number), width=, height=, and pixels= (six hex digits RRGGBB a pixel, rows
// from the top, no separators).
//
// Tested through win_gdi_test.cpp and shot_test.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace layer {

struct Picture {
    std::string window;  // handle as `desk windows` prints it, or the shell's key
    int pid = 0;
    uint64_t number = 0;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // COLORREF layout 0x00BBGGRR, rows from the top

    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The setting's name; "on" saves every painted picture.
inline constexpr char kSavePicturesSetting[] = "save_pictures";

// Keeps `picture` (window and number set) as its window's last painted
// picture, says so in this process's machine, and saves a numbered copy when
// the machine's setting says so.
void PublishPicture(const Picture& picture);
// Removes a window's published picture.
void UnpublishPicture(const std::string& window);

// What of a window a picture shows: its client area as the program painted
// it, or the whole window, its frame (border, caption, close box) painted
// round the client area when asked for, as a person would see it.
enum class PictureArea { kClient, kWindow };

// Paints the whole window round its last client picture; the window units
// install it (they know frames), and the owner runs it on its channel
// thread when someone asks for the whole window. Without one, or for a
// picture it cannot frame (nothing), the client picture is the answer.
using WholeWindowPainter = std::function<std::optional<Picture>(const Picture& client)>;
void SetWholeWindowPainter(WholeWindowPainter painter);

// The last painted picture of a window of a live process, asked of its
// owner (up to 5 s); nothing when it has none (yet) or its owner is gone.
std::optional<Picture> LastPicture(const std::filesystem::path& machineFolder,
                                   const std::string& window,
                                   PictureArea area = PictureArea::kClient);
// Every saved picture, in painting order (numbers ascending).
std::vector<Picture> SavedPictures(const std::filesystem::path& machineFolder);

// A saved picture's text read back; nothing for malformed text.
std::optional<Picture> ParsePicture(const std::string& text);

}  // namespace layer
