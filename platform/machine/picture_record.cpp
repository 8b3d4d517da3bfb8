// A window picture's run-state record (see picture_record.h).
#include "platform/machine/picture_record.h"

#include <cstdlib>

namespace layer {

namespace {

constexpr char kKind[] = "picture";

}  // namespace

Status PublishPictureRecord(const PictureRecord& picture) {
    // The window string serves both as the record id and as a field. The numbers are stored as
    // decimal text.
    return PublishRunRecord(kKind, picture.window,
                            {{"window", picture.window},
                             {"number", std::to_string(picture.number)},
                             {"width", std::to_string(picture.width)},
                             {"height", std::to_string(picture.height)}});
}

void RemovePictureRecord(const std::string& window) {
    RemoveRecord(kKind, window);
}

std::optional<PictureRecord> FindPictureRecord(const std::filesystem::path& machineFolder,
                                               const std::string& window) {
    // Scans every picture record of the machine and returns the first one whose id equals the
    // window. Returns nullopt when none matches.
    for (const RunRecord& r : ListRecords(machineFolder, kKind)) {
        if (r.id != window)
            continue;
        PictureRecord p;
        p.owner = r.Owner();
        p.window = r.Field("window");
        p.number = ParseRecordNumber(r.Field("number"));
        // atoi yields 0 when the width or height field is missing or not numeric.
        p.width = std::atoi(r.Field("width").c_str());
        p.height = std::atoi(r.Field("height").c_str());
        return p;
    }
    return std::nullopt;
}

}  // namespace layer
