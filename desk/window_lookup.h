// What the commands that act on running programs share: the machine they act
// on, the fields of the programs' run-state records, and the one window a
// WINDOW argument names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace desk {

// The machine desk acts on; false when there is none in *folder.
bool FindMachine(std::filesystem::path* folder);

// A record's field, empty when it has none.
std::string Field(const layer::RunRecord& r, const std::string& name);

// A whole number in C notation (decimal, 0x hex, 0 octal); *ok tells whether
// the whole text was one.
uint64_t Number(const std::string& text, bool* ok = nullptr);

std::string Lower(std::string text);

// Text as a person reads it off a button or a menu: no '&' mnemonic marks,
// any case.
std::string Plain(const std::string& text);

// The live records of a kind, by owner and then by window handle, so that
// listings come out the same every time.
std::vector<layer::RunRecord> ByOwnerAndHandle(const std::filesystem::path& folder,
                                               const char* kind);

// WINDOW names one of `windows` by handle, else by title, else by class
// (without case); `everyClass`, when given, is the class of every one of them
// (their records do not say). It must name exactly one: otherwise a message
// naming them as `noun`s ("window", "dialog") and kMissing.
int FindNamedWindow(const std::vector<layer::RunRecord>& windows, const std::string& name,
                    const char* noun, const layer::RunRecord** found,
                    const char* everyClass = nullptr);

}  // namespace desk
