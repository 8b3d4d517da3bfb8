// The process's current folder, restored as it was when a test that moved it
// ends.
#pragma once

#include <filesystem>

namespace testing_support {

class ScopedCurrentFolder {
  public:
    ScopedCurrentFolder() : saved_(std::filesystem::current_path()) {}
    ~ScopedCurrentFolder() { std::filesystem::current_path(saved_); }
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

  private:
    std::filesystem::path saved_;
};

}  // namespace testing_support
