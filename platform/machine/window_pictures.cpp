// Window pictures in the run state (see window_pictures.h).
#include "platform/machine/window_pictures.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/lasting.h"
#include "platform/base/warning.h"
#include "platform/machine/machine.h"
#include "platform/machine/picture_record.h"
#include "platform/machine/private_files.h"
#include "platform/machine/process_channel.h"
#include "platform/machine/run_state.h"

namespace layer {

namespace {

namespace fs = std::filesystem;

constexpr char kSavedFolder[] = "pictures";
constexpr int kNumberDigits = 6;
constexpr char kRequestVerb[] = "picture";

// This process's last painted pictures, by window.
struct KeptPictures {
    std::mutex lock;
    std::map<std::string, Picture> pictures;
};

KeptPictures& Kept() {
    static layer::Lasting<KeptPictures> kept;
    return *kept;
}

constexpr char kWholeWindow[] = "window";

struct FramePainter {
    std::mutex lock;
    WholeWindowPainter paint;
};

FramePainter& Framer() {
    static layer::Lasting<FramePainter> framer;
    return *framer;
}

std::map<std::string, std::string> Fields(const Picture& picture) {
    static const char kHex[] = "0123456789abcdef";
    std::string pixels;
    pixels.reserve(picture.pixels.size() * 6);
    for (uint32_t c : picture.pixels) {
        // COLORREF holds red lowest; the text reads RRGGBB like a colour code.
        for (int shift : {0, 8, 16}) {
            uint32_t v = (c >> shift) & 0xff;
            pixels.push_back(kHex[v >> 4]);
            pixels.push_back(kHex[v & 0xf]);
        }
    }
    return {{"window", picture.window},
            {"number", std::to_string(picture.number)},
            {"width", std::to_string(picture.width)},
            {"height", std::to_string(picture.height)},
            {"pixels", std::move(pixels)}};
}

bool ParseNumber(const std::string& text, uint64_t* value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

std::optional<Picture> FromFields(const std::map<std::string, std::string>& fields, int pid) {
    auto get = [&](const char* name) {
        auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
    };
    Picture p;
    p.pid = pid;
    p.window = get("window");
    uint64_t width = 0, height = 0;
    if (p.window.empty() || !ParseNumber(get("number"), &p.number) ||
        !ParseNumber(get("width"), &width) || !ParseNumber(get("height"), &height) ||
        width > 65535 || height > 65535)
        return std::nullopt;
    p.width = static_cast<int>(width);
    p.height = static_cast<int>(height);
    std::string hex = get("pixels");
    if (hex.size() != width * height * 6)
        return std::nullopt;
    p.pixels.resize(width * height);
    for (size_t i = 0; i < p.pixels.size(); ++i) {
        uint32_t c = 0;
        for (int k = 0; k < 3; ++k) {
            int hi = HexDigitValue(hex[i * 6 + k * 2]);
            int lo = HexDigitValue(hex[i * 6 + k * 2 + 1]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            c |= static_cast<uint32_t>(hi * 16 + lo) << (8 * k);
        }
        p.pixels[i] = c;
    }
    return p;
}

// The next free number in the saved-pictures folder, taken by hard-linking
// the finished file under it: link() refuses a name another process took
// first, so numbers follow the order of painting without a lock.
void SaveNumbered(const fs::path& folder, Picture picture) {
    std::error_code ec;
    // Under run/, private like the rest of the run state.
    MakePrivateFolder(folder).Ignore();  // a failure shows when the file is written
    uint64_t next = 1;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        uint64_t n;
        if (ParseNumber(entry.path().filename().string(), &n))
            next = std::max(next, n + 1);
    }
    fs::path scratch =
        folder / (".new." + std::to_string(::getpid()) + "." + std::to_string(::gettid()));
    for (;; ++next) {
        picture.number = next;
        std::string text = "pid=" + std::to_string(::getpid()) +
                           "\nstart=" + std::to_string(ThisProcess().startTime) + "\n";
        for (const auto& [k, v] : Fields(picture))
            text.append(k).append("=").append(v).append("\n");
        if (!WriteFileAtomically(scratch, text, Durability::kRenameOnly))
            return;
        char name[32];
        std::snprintf(name, sizeof name, "%0*llu", kNumberDigits,
                      static_cast<unsigned long long>(next));
        int rc = ::link(scratch.c_str(), (folder / name).c_str());
        int err = errno;
        fs::remove(scratch, ec);
        if (rc == 0 || err != EEXIST)
            return;
    }
}

// Another process asks for a window's picture: it is written, whole, to the
// file the request names (inside this machine's run folder only). A third
// field "window" asks for the whole window rather than its client area.
void ServePictureRequest(const std::vector<std::string>& fields) {
    if (fields.size() != 2 && fields.size() != 3)
        return;
    fs::path reply = fields[1];
    fs::path run = CurrentMachine().RunFolder();
    if (reply.parent_path() != run || reply.filename().string().rfind(".reply.", 0) != 0)
        return;
    std::optional<Picture> picture;
    {
        std::lock_guard<std::mutex> guard(Kept().lock);
        auto it = Kept().pictures.find(fields[0]);
        if (it != Kept().pictures.end())
            picture = it->second;
    }
    if (picture && fields.size() == 3 && fields[2] == kWholeWindow) {
        WholeWindowPainter paint;
        {
            std::lock_guard<std::mutex> guard(Framer().lock);
            paint = Framer().paint;
        }
        if (paint) {
            if (std::optional<Picture> whole = paint(*picture))
                picture = std::move(whole);
        }
    }
    std::string text = "pid=" + std::to_string(::getpid()) + "\n";
    if (picture) {
        for (const auto& [k, v] : Fields(*picture))
            text.append(k).append("=").append(v).append("\n");
    }
    // An answer that cannot be written leaves the asker to give up on its own.
    WriteFileAtomically(reply, text, Durability::kRenameOnly).Ignore();
}

std::optional<Picture> AskOwner(const fs::path& machineFolder, const PictureRecord& record,
                                PictureArea area) {
    static std::atomic<unsigned> counter{0};
    fs::path reply = Machine::At(machineFolder).RunFolder() /
                     (".reply." + std::to_string(::getpid()) + "." + std::to_string(++counter));
    std::vector<std::string> request{kRequestVerb, record.window, reply.string()};
    if (area == PictureArea::kWindow)
        request.push_back(kWholeWindow);
    if (!SendRequest(record.owner.pid, record.owner.startTime, request))
        return std::nullopt;
    // The owner's channel thread answers even while its windows' thread is
    // busy; a process that ends meanwhile never answers.
    std::string text;
    for (int i = 0; i < 500; ++i) {
        if (Result<std::string> answer = ReadWholeFile(reply)) {
            text = std::move(*answer);
            break;
        }
        if (!IsOwnerAlive(record.owner.pid, record.owner.startTime))
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::error_code ec;
    fs::remove(reply, ec);
    if (text.empty())
        return std::nullopt;
    auto picture = ParsePicture(text);
    if (picture)
        picture->pid = record.owner.pid;
    return picture;
}

}  // namespace

void PublishPicture(const Picture& picture) {
    // The pixels stay here until someone asks (PictureRequest): a repaint
    // after every copied file must not write the whole picture each time.
    // The record only says that the window has a picture, and its size.
    static std::once_flag served;
    std::call_once(served, [] {
        if (Status served = ServeRequests(kRequestVerb, ServePictureRequest); !served)
            Warn(served.text());
    });
    bool sameSize;
    {
        std::lock_guard<std::mutex> guard(Kept().lock);
        auto& kept = Kept().pictures;
        auto it = kept.find(picture.window);
        sameSize = it != kept.end() && it->second.width == picture.width &&
                   it->second.height == picture.height;
        kept[picture.window] = picture;
    }
    // Written again only when the size changes: the owner's answer carries
    // the paint count. A failure is journaled by the store; the picture is
    // forgotten, so that the next paint tries again (nobody can ask for it
    // without its record).
    if (!sameSize &&
        !PublishPictureRecord(PictureRecord{ThisProcess(), picture.window, picture.number,
                                            picture.width, picture.height})) {
        std::lock_guard<std::mutex> guard(Kept().lock);
        Kept().pictures.erase(picture.window);
    }
    const Machine& machine = CurrentMachine();
    auto it = machine.settings().other.find(kSavePicturesSetting);
    if (it != machine.settings().other.end() && it->second == "on")
        SaveNumbered(machine.RunFolder() / kSavedFolder, picture);
}

void UnpublishPicture(const std::string& window) {
    {
        std::lock_guard<std::mutex> guard(Kept().lock);
        Kept().pictures.erase(window);
    }
    RemovePictureRecord(window);
}

void SetWholeWindowPainter(WholeWindowPainter painter) {
    std::lock_guard<std::mutex> guard(Framer().lock);
    Framer().paint = std::move(painter);
}

std::optional<Picture> LastPicture(const fs::path& machineFolder, const std::string& window,
                                   PictureArea area) {
    auto record = FindPictureRecord(machineFolder, window);
    if (!record)
        return std::nullopt;
    return AskOwner(machineFolder, *record, area);
}

std::vector<Picture> SavedPictures(const fs::path& machineFolder) {
    std::vector<Picture> pictures;
    std::error_code ec;
    for (const auto& entry :
         fs::directory_iterator(Machine::At(machineFolder).RunFolder() / kSavedFolder, ec)) {
        uint64_t n;
        if (!ParseNumber(entry.path().filename().string(), &n))
            continue;  // a write in progress
        Result<std::string> text = ReadWholeFile(entry.path());
        if (!text)
            continue;
        if (auto p = ParsePicture(*text)) {
            p->number = n;
            pictures.push_back(std::move(*p));
        }
    }
    std::sort(pictures.begin(), pictures.end(),
              [](const Picture& a, const Picture& b) { return a.number < b.number; });
    return pictures;
}

std::optional<Picture> ParsePicture(const std::string& text) {
    std::map<std::string, std::string> fields = ParseRecordText(text);
    int pid = 0;
    if (auto it = fields.find("pid"); it != fields.end())
        pid = std::atoi(it->second.c_str());
    fields.erase("pid");
    fields.erase("start");
    return FromFields(fields, pid);
}

}  // namespace layer
