// Whole files: how the machine folder's small files (settings, devices, run
// state, saved pictures) are written and read, in one piece each.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/base/status.h"
#include "platform/machine/private_files.h"

namespace layer {

namespace fs = std::filesystem;

// How far WriteFileAtomically goes to keep the text.
enum class Durability {
    kFlushed,     // flushed to disk, the rename too: survives a crash of the machine
    kRenameOnly,  // readers never see a mix, but a crash may lose the text (for
                  // run state, which dies with the machine anyway)
};
// Writes `text` to `target`: a new file beside it, renamed over the old one.
// Readers see the old or the new text, never a mix.
Status WriteFileAtomically(const fs::path& target, std::string_view text, Durability durability);
// The same through a temporary name the caller chooses: one that no other
// writer uses at the same time (a writer holding a lock on the file can use
// one fixed name, and what a killed writer left there is simply overwritten).
// `mode` is the file's mode whatever the umask; the machine's own files are
// private.
Status WriteFileAtomically(const fs::path& target, std::string_view text, Durability durability,
                           const fs::path& temporary, mode_t mode = kPrivateFileMode);
Result<std::string> ReadWholeFile(const fs::path& file);
// The `key=value` lines of a record file (run state, saved pictures), values
// as written: a later line wins, a line without '=' is passed over.
std::map<std::string, std::string> ParseRecordText(const std::string& text);

}  // namespace layer
