// The simulated driver: its devices and its four requests, answered from the
// machine's driver state (machine/driver_state.h).
#include "platform/calls/kernel/driver_device.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/calls/advapi/win_service.h"
#include "platform/calls/kernel/devices.h"
#include "platform/calls/kernel/handles.h"
#include "platform/calls/kernel/win_ioctl.h"
#include "platform/machine/drive_paths.h"
#include "platform/machine/machine.h"

namespace layer {

namespace {

namespace fs = std::filesystem;

// CTL_CODE packs device type, function, method and access into one code; the static_assert ties
// the results to the codes the driver is known by.
constexpr DWORD kStartReceiver =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD kStopReceiver =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x901, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD kPortIo = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x902, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD kReadModel = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x903, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(kStartReceiver == 0x222400 && kReadModel == 0x22240C);

// The port I/O block holds five input words and the answer word at offset 20; the model block's
// text area runs from offset 40 to its end at 104.
constexpr DWORD kPortIoSize = 24;
constexpr DWORD kReadModelSize = 104;
constexpr DWORD kModelTextOffset = 40;
// The one PCI configuration read the hardware's status is behind.
constexpr DWORD kConfigAddressPort = 0xCF8;
constexpr DWORD kConfigDataPort = 0xCFC;
constexpr DWORD kStatusAddress = 0x80008898;
constexpr DWORD kBlockingBit = 0x20;

std::string Hex32(DWORD v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
    return text;
}

std::string ErrorText(DWORD error) {
    return "error " + std::to_string(error);
}

// memcpy allows an unaligned buffer; the word is read in host byte order.
DWORD U32At(const void* buffer, size_t offset) {
    DWORD v;
    std::memcpy(&v, static_cast<const BYTE*>(buffer) + offset, 4);
    return v;
}

void PutU32(void* buffer, size_t offset, DWORD v) {
    std::memcpy(static_cast<BYTE*>(buffer) + offset, &v, 4);
}

// Keeps the name it was opened under, so its close is journaled with the same name as its open.
class DriverHandle : public KernelObject {
  public:
    explicit DriverHandle(std::string device) : device(std::move(device)) {}
    void OnClose() override { Journal("driver", {"close", device}); }
    const std::string device;
};

// Journals the failed open with its error number, then sets the last error as CreateFile would.
HANDLE OpenFailed(const std::string& device, DWORD error) {
    Journal("driver", {"open", device, ErrorText(error)});
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// A request refused with the platform's code, as the journal says it.
Status Refused(DWORD code) {
    return Status::Failure(code, ErrorText(code));
}

// Answers one request from the state: what the journal notes of the answer.
Result<std::string> Answer(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                           DWORD* returned, const DriverState& state, int oemCp) {
    *returned = 0;
    // Start and stop take no buffers at all: any nonzero size is refused. Neither changes the
    // state; only the journal text differs.
    if (code == kStartReceiver || code == kStopReceiver) {
        if (inSize || outSize)
            return Refused(ERROR_INVALID_PARAMETER);
        return std::string(code == kStartReceiver ? "reception on" : "reception off");
    }
    if (code == kPortIo) {
        if (inSize != kPortIoSize || outSize != kPortIoSize || !in || !out)
            return Refused(ERROR_INVALID_PARAMETER);
        BYTE block[kPortIoSize];
        // The input is copied into a local block before anything is written, so in and out may be
        // the same buffer.
        std::memcpy(block, in, sizeof block);
        // Only this exact sequence is the status read: with (5, 0xCF8, 0x80008898, 2, 0xCFC) in
        // the first five words, offset 20 answers 0x20 while block is on, else 0; any other block
        // answers 0xFFFFFFFF.
        const bool statusRead = U32At(block, 0) == 5 && U32At(block, 4) == kConfigAddressPort &&
                                U32At(block, 8) == kStatusAddress && U32At(block, 12) == 2 &&
                                U32At(block, 16) == kConfigDataPort;
        const DWORD value = statusRead ? (state.block ? kBlockingBit : 0) : 0xFFFFFFFFu;
        PutU32(block, 20, value);
        std::memcpy(out, block, sizeof block);
        *returned = kPortIoSize;
        return Hex32(value);
    }
    if (code == kReadModel) {
        if (inSize != kReadModelSize || outSize != kReadModelSize || !in || !out)
            return Refused(ERROR_INVALID_PARAMETER);
        BYTE block[kReadModelSize];
        std::memcpy(block, in, sizeof block);
        if (U32At(block, 0) != 0x9610 || U32At(block, 16) != kModelTextOffset)
            return Refused(ERROR_INVALID_PARAMETER);
        // The model is converted to OEM code-page bytes and cut to kMaxModelBytes; the text area
        // is zeroed first, so every byte after the text is zero.
        std::string text = ModelBytes(state.model, oemCp).substr(0, kMaxModelBytes);
        std::memset(block + kModelTextOffset, 0, kReadModelSize - kModelTextOffset);
        std::memcpy(block + kModelTextOffset, text.data(), text.size());
        std::memcpy(out, block, sizeof block);
        *returned = kReadModelSize;
        // The journal gets the model as stored, not the converted bytes.
        return state.model;
    }
    // An unknown code leaves *returned at 0.
    return Refused(ERROR_INVALID_FUNCTION);
}

// Null for an unknown code; the caller then names the request by its hex code.
const char* RequestName(DWORD code) {
    switch (code) {
        case kStartReceiver:
            return "IOCTL_START_RECEIVER";
        case kStopReceiver:
            return "IOCTL_STOP_RECEIVER";
        case kPortIo:
            return "IOCTL_PORT_IO";
        case kReadModel:
            return "IOCTL_READ_MODEL";
        default:
            return nullptr;
    }
}

}  // namespace

// Access, sharing, disposition and flags are ignored. On 9x only KESTRAND.VXD opens, and only
// while Kestrand.vxd is a regular file in the current folder; on NT only KESTRAND, and only while
// the service runs.
HANDLE OpenDriverDevice(std::string_view deviceName, DWORD, DWORD, DWORD, DWORD) {
    const Machine& machine = CurrentMachine();
    const std::string device(deviceName);
    if (machine.settings().Is9x()) {
        // The system loads a dynamic VxD from the current folder.
        if (device != "KESTRAND.VXD")
            return OpenFailed(device, ERROR_FILE_NOT_FOUND);
        std::optional<fs::path> file = ToHostPath(u"Kestrand.vxd");
        std::error_code ec;
        if (!file || !fs::is_regular_file(*file, ec))
            return OpenFailed(device, ERROR_FILE_NOT_FOUND);
    } else if (device != "KESTRAND" || !IsServiceRunning(machine.Folder(), kDriverServiceName)) {
        return OpenFailed(device, ERROR_FILE_NOT_FOUND);
    }
    Journal("driver", {"open", device});
    return RegisterHandle(std::make_shared<DriverHandle>(device));
}

bool IsDriverHandle(const std::shared_ptr<KernelObject>& object) {
    return std::dynamic_pointer_cast<DriverHandle>(object) != nullptr;
}

Status AnswerDriverRequest(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                           DWORD* returned, bool overlapped) {
    const char* name = RequestName(code);
    const std::string request = name ? name : Hex32(code);
    const Machine& machine = CurrentMachine();
    // Starts as a refusal, so an overlapped request fails with ERROR_INVALID_PARAMETER without
    // reading the state.
    Result<std::string> answer = Refused(ERROR_INVALID_PARAMETER);
    if (!overlapped) {
        // The state is read again for each request, so a change made with `desk hw` shows at the
        // next one; a state that cannot be read, or fail on, gives ERROR_GEN_FAILURE.
        Result<DriverState> state = ReadDriverState(machine.Folder());
        if (!state || state->fail)
            answer = Refused(ERROR_GEN_FAILURE);
        else
            answer =
                Answer(code, in, inSize, out, outSize, returned, *state, machine.settings().oemCp);
    }
    // One journal line per request: its name, then the answer or the refusal's "error N".
    Journal("driver", {request, answer ? *answer : answer.status().text()});
    return answer.status();
}

}  // namespace layer
