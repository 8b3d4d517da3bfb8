// A temporary XDG_CONFIG_HOME for one test, so that autostart entries land
// there and never in the user's own ~/.config; the previous value comes back
// and the folder goes afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

class TempConfigHome {
  public:
    TempConfigHome();
    ~TempConfigHome();
    TempConfigHome(const TempConfigHome&) = delete;
    TempConfigHome& operator=(const TempConfigHome&) = delete;

    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path Autostart() const { return folder_ / "autostart"; }

  private:
    std::filesystem::path folder_;
    std::optional<std::string> previous_;
};

}  // namespace testing_support
