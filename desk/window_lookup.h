// What the commands that act on running programs share: the machine they act
// on, numbers and texts as a person types them, and the one window a WINDOW
// argument names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine/run_state.h"
#include "platform/machine/window_record.h"

namespace desk {

// The machine desk acts on; false when there is none in *folder.
bool FindMachine(std::filesystem::path* folder);

// A whole number in C notation (decimal, 0x hex, 0 octal); *ok tells whether
// the whole text was one.
uint64_t Number(const std::string& text, bool* ok = nullptr);

std::string Lower(std::string text);

// Text as a person reads it off a button or a menu: no '&' mnemonic marks,
// any case.
std::string Plain(const std::string& text);

// What a WINDOW argument is matched against: a window's handle, title and
// class.
struct WindowName {
    uint64_t handle = 0;
    std::string title;
    std::string className;
};

// WINDOW names one of `windows` by handle, else by title, else by class
// (without case). It must name exactly one: otherwise a message naming them
// as `noun`s ("window", "dialog") and kMissing; *found is its index.
std::vector<WindowName> NamesOf(const std::vector<layer::WindowRecord>& windows);

int FindNamedWindow(const std::vector<WindowName>& windows, const std::string& name,
                    const char* noun, size_t* found);

}  // namespace desk
