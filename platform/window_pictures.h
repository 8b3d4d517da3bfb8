// Window pictures in the run state: what a window showed when a paint ended,
// kept so that another process (`desk shot`) or a test can look at it.
//
//   run/picture.PID.HANDLE   the window's last painted picture, a run-state
//                            record (stale once its owner is gone)
//   run/pictures/NNNNNN      with the setting save_pictures=on, every painted
//                            picture of every window, numbered in painting
//                            order across the machine's processes; kept
//                            after their painter ends, so a test can look at
//                            pictures painted while the program dispatched
//                            no messages
//
// Both are text: pid=, start= (the owner's), window= (its handle as `desk
// windows` prints it), number= (the window's paint count, or the saved
// picture's number), width=, height=, and pixels= (six hex digits RRGGBB a
// pixel, rows from the top, no separators).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace layer {

struct Picture {
    std::string window;  // handle as `desk windows` prints it
    int pid = 0;
    uint64_t number = 0;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // COLORREF layout 0x00BBGGRR, rows from the top

    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The setting's name; "on" saves every painted picture.
inline constexpr char kSavePicturesSetting[] = "save_pictures";

// Publishes `picture` (window and number set) as its window's last painted
// picture in this process's machine, and saves a numbered copy when the
// machine's setting says so.
void PublishPicture(const Picture& picture);
// Removes a window's published picture.
void UnpublishPicture(const std::string& window);

// The last painted picture of a window of a live process; nothing when it
// has none (yet) or its owner is gone.
std::optional<Picture> LastPicture(const std::filesystem::path& machineFolder,
                                   const std::string& window);
// Every saved picture, in painting order (numbers ascending).
std::vector<Picture> SavedPictures(const std::filesystem::path& machineFolder);

// A saved picture's text read back; nothing for malformed text.
std::optional<Picture> ParsePicture(const std::string& text);

}  // namespace layer
