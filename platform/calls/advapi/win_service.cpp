// The service manager: a service table in the registry, running state in the
// devices file.
#include "platform/calls/advapi/win_service.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/calls/advapi/win_registry.h"
#include "platform/calls/kernel/family_calls.h"
#include "platform/calls/kernel/handles.h"
#include "platform/calls/kernel/win_codepage.h"
#include "platform/machine/devices_file.h"
#include "platform/machine/drive_paths.h"
#include "platform/machine/machine.h"
#include "platform/machine/registry_store.h"
#include "platform/machine/registry_text.h"

namespace {

namespace fs = std::filesystem;
using layer::RegistryKey;

// The path of the service table from the root; each service is one key directly under it, named by
// the service's name.
const std::vector<std::string> kServicesPath = {"HKEY_LOCAL_MACHINE", "SYSTEM", "CurrentControlSet",
                                                "Services"};

// Marks a handle from OpenSCManagerA; it holds nothing and is only checked by kind before
// OpenService and CreateService.
class ManagerObject : public layer::KernelObject {};

class ServiceObject : public layer::KernelObject {
  public:
    // Holds the name only, so each call looks the service up again and sees changes made through
    // other handles or processes.
    explicit ServiceObject(std::string name) : name(std::move(name)) {}
    const std::string name;  // as the table has it
};

SC_HANDLE ToScHandle(HANDLE h) {
    return reinterpret_cast<SC_HANDLE>(h);
}
HANDLE ToHandle(SC_HANDLE h) {
    return reinterpret_cast<HANDLE>(h);
}

// Each service call leaves one journal entry: the call, the service name (empty when none is
// known), and "ok" or "error" with the number.
void Record(const char* call, const std::string& name, DWORD error) {
    layer::Journal("service", {call, name, error ? "error " + std::to_string(error) : "ok"});
}

// Sets the error, journals the call and gives back `result`.
template <class T>
T Finish(const char* call, const std::string& name, DWORD error, T result) {
    // The last error is set on success too, to ERROR_SUCCESS.
    SetLastError(error);
    Record(call, name, error);
    return result;
}

bool ValidName(const std::string& name) {
    // Backslashes are refused before splitting, so a valid name is a single key under the table
    // and reaches no deeper; the limit is 256 bytes of UTF-8.
    return !name.empty() && name.size() <= 256 && name.find_first_of("/\\") == std::string::npos &&
           layer::SplitRegistryPath(name).has_value();
}

std::vector<std::string> ServiceKeyPath(const std::string& name) {
    std::vector<std::string> path = kServicesPath;
    path.push_back(name);
    return path;
}

std::string Dword(DWORD v) {
    // The REG_DWORD form: 3 becomes the bytes 03 00 00 00.
    std::string data(4, '\0');
    std::memcpy(data.data(), &v, 4);  // the layer's hosts are little-endian, as the platform
    return data;
}

DWORD DwordOf(const RegistryKey& key, const char* name, DWORD fallback) {
    const layer::RegistryValue* v = key.FindValue(name);
    // Example: a DeleteFlag stored as REG_SZ, or in 2 bytes, reads as the fallback, so it does not
    // count as a mark.
    if (!v || v->type != REG_DWORD || v->data.size() != 4)
        return fallback;
    DWORD out;
    std::memcpy(&out, v->data.data(), 4);
    return out;
}

// The service's key as the table has it now; null when there is none.
const RegistryKey* FindService(const layer::RegistrySnapshot& tree, const std::string& name) {
    // A snapshot that holds no tree finds no service.
    return tree ? tree->Find(ServiceKeyPath(name)) : nullptr;
}

bool SameName(const std::string& a, std::string_view b) {
    // Both names are folded, so "Beep" and "BEEP" name the same service, as key names do in the
    // registry.
    return layer::FoldRegistryName(a) == layer::FoldRegistryName(b);
}

bool IsRunningLine(const std::string& line, std::string_view name) {
    // Matches the line StartServiceA appends: "service", the name and "running" as three fields;
    // lines of other kinds or field counts never match.
    auto f = layer::SplitDevicesLine(line);
    return f.size() == 3 && f[0] == "service" && SameName(f[1], name) && f[2] == "running";
}

// Host path of a driver file as the table names it; nothing when the layer
// cannot place it.
std::optional<fs::path> DriverFile(std::string imagePath) {
    if (imagePath.rfind("\\??\\", 0) == 0)
        imagePath = imagePath.substr(4);
    return layer::ToHostPath(layer::Utf8ToWide(imagePath));
}

std::shared_ptr<ServiceObject> ServiceOf(SC_HANDLE handle) {
    return layer::LookupHandleAs<ServiceObject>(ToHandle(handle));
}

// The service behind a handle, after the checks every call on an opened
// service makes; null, with the failure set and journaled, when the family
// has no service manager or the handle is not a service's.
std::shared_ptr<ServiceObject> CheckedService(const char* call, SC_HANDLE service) {
    // The family check comes first, so where the service manager is missing every call fails the
    // same way, whatever handle it is given.
    if (layer::ServiceManagerMissing())
        return Finish(call, "", ERROR_CALL_NOT_IMPLEMENTED, std::shared_ptr<ServiceObject>());
    auto object = ServiceOf(service);
    // A manager handle, or any handle that is not a service's, fails here; the value Finish
    // returns is dropped and the null object is returned.
    if (!object)
        Finish(call, "", ERROR_INVALID_HANDLE, 0);
    return object;
}

std::string WideName(LPCWSTR name) {
    return name ? layer::WideToUtf8(name) : std::string();
}

SC_HANDLE OpenService(SC_HANDLE manager, const std::string& name) {
    const char* call = "OpenService";
    // Checks run in this order and the first failure is the one set: family, manager handle, name,
    // store, service.
    if (layer::ServiceManagerMissing())
        return Finish(call, name, ERROR_CALL_NOT_IMPLEMENTED, SC_HANDLE{});
    if (!layer::LookupHandleAs<ManagerObject>(ToHandle(manager)))
        return Finish(call, name, ERROR_INVALID_HANDLE, SC_HANDLE{});
    if (!ValidName(name))
        return Finish(call, name, ERROR_INVALID_NAME, SC_HANDLE{});
    layer::Result<layer::RegistrySnapshot> tree =
        layer::ReadRegistry(layer::CurrentMachine().Folder());
    // A store that cannot be read passes its own code through, ERROR_BADDB for a damaged one.
    if (!tree)
        return Finish(call, name, tree.status().code(), SC_HANDLE{});
    const RegistryKey* key = FindService(*tree, name);
    if (!key)
        return Finish(call, name, ERROR_SERVICE_DOES_NOT_EXIST, SC_HANDLE{});
    // The handle keeps the name as the key has it, so later journal entries and devices lines use
    // the table's case, not the caller's.
    HANDLE h = layer::RegisterHandle(std::make_shared<ServiceObject>(key->name));
    return Finish(call, name, ERROR_SUCCESS, ToScHandle(h));
}

}  // namespace

namespace layer {

bool IsServiceRunning(const fs::path& machineFolder, std::string_view name) {
    // An unreadable devices file counts as no service running.
    Result<std::vector<std::string>> lines = ReadDevicesLines(machineFolder);
    if (!lines)
        return false;
    for (const std::string& line : *lines)
        if (IsRunningLine(line, name))
            return true;
    return false;
}

}  // namespace layer

SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD) {
    const char* call = "OpenSCManager";
    if (layer::ServiceManagerMissing())
        return Finish(call, "", ERROR_CALL_NOT_IMPLEMENTED, SC_HANDLE{});
    // Only the local machine is served, given as a null or empty name; the database must be absent
    // or the active database's name in any case; the access argument is ignored.
    if (machineName && *machineName)
        return Finish(call, "", ERROR_INVALID_NAME, SC_HANDLE{});
    if (databaseName && !layer::SameNameIgnoringCase(databaseName, SERVICES_ACTIVE_DATABASEA))
        return Finish(call, "", ERROR_DATABASE_DOES_NOT_EXIST, SC_HANDLE{});
    HANDLE h = layer::RegisterHandle(std::make_shared<ManagerObject>());
    return Finish(call, "", ERROR_SUCCESS, ToScHandle(h));
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD) {
    if (layer::ServiceManagerMissing())  // before the text, which that family cannot pass
        return Finish("OpenService", "", ERROR_CALL_NOT_IMPLEMENTED, SC_HANDLE{});
    return OpenService(manager, WideName(serviceName));
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD,
                         DWORD serviceType, DWORD startType, DWORD errorControl,
                         LPCWSTR binaryPathName, LPCWSTR, LPDWORD tagId, LPCWSTR, LPCWSTR,
                         LPCWSTR) {
    const char* call = "CreateService";
    if (layer::ServiceManagerMissing())
        return Finish(call, "", ERROR_CALL_NOT_IMPLEMENTED, SC_HANDLE{});
    const std::string name = WideName(serviceName);
    if (!layer::LookupHandleAs<ManagerObject>(ToHandle(manager)))
        return Finish(call, name, ERROR_INVALID_HANDLE, SC_HANDLE{});
    if (!ValidName(name))
        return Finish(call, name, ERROR_INVALID_NAME, SC_HANDLE{});
    // The layer runs kernel drivers only; tags belong to boot drivers' groups.
    if (serviceType != SERVICE_KERNEL_DRIVER || startType > SERVICE_DISABLED ||
        errorControl > SERVICE_ERROR_CRITICAL || !binaryPathName || !*binaryPathName || tagId)
        return Finish(call, name, ERROR_INVALID_PARAMETER, SC_HANDLE{});

    const layer::Machine& machine = layer::CurrentMachine();
    const layer::Settings& settings = machine.settings();
    // With no display name the service's own name is shown.
    const std::string display = displayName && *displayName ? WideName(displayName) : name;
    const std::string image = WideName(binaryPathName);
    std::string created;
    // One locked update both checks that the name is free and writes the key, so two creates of
    // one name cannot both succeed.
    layer::Status st = layer::UpdateRegistry(
        machine.Folder(), true, [&](RegistryKey& root, bool* changed) -> layer::Status {
            // The name is found folded, so an existing "beep" blocks "Beep"; a key left marked by
            // DeleteService reports the mark instead of plain existence.
            if (RegistryKey* old = root.Find(ServiceKeyPath(name)))
                return DwordOf(*old, "DeleteFlag", 0)
                           ? layer::Status::Failure(ERROR_SERVICE_MARKED_FOR_DELETE,
                                                    name + " is marked for deletion")
                           : layer::Status::Failure(ERROR_SERVICE_EXISTS, name + " exists");
            RegistryKey* key = root.Create(ServiceKeyPath(name));
            key->SetValue("Type", REG_DWORD, Dword(serviceType));
            key->SetValue("Start", REG_DWORD, Dword(startType));
            key->SetValue("ErrorControl", REG_DWORD, Dword(errorControl));
            // Text values go through Utf8ToStoredText with the machine's settings, the form
            // StoredTextToUtf8 reads back in StartServiceA.
            key->SetValue("ImagePath", REG_EXPAND_SZ, layer::Utf8ToStoredText(image, settings));
            key->SetValue("DisplayName", REG_SZ, layer::Utf8ToStoredText(display, settings));
            // The handle gets the name from the new key as stored.
            created = key->name;
            *changed = true;
            return layer::Status::Ok();
        });
    if (!st)
        return Finish(call, name, st.code(), SC_HANDLE{});
    HANDLE h = layer::RegisterHandle(std::make_shared<ServiceObject>(created));
    return Finish(call, name, ERROR_SUCCESS, ToScHandle(h));
}

BOOL StartServiceA(SC_HANDLE service, DWORD, LPCSTR*) {
    const char* call = "StartService";
    auto object = CheckedService(call, service);
    if (!object)
        return FALSE;
    // name refers into object, which this function holds for the whole call.
    const std::string& name = object->name;
    const layer::Machine& machine = layer::CurrentMachine();
    DWORD error = ERROR_SUCCESS;
    // Checked and marked under the devices lock, so two starts cannot both
    // succeed.
    auto ok = layer::ChangeDevicesLines(machine.Folder(), [&](std::vector<std::string>& lines) {
        // The registry is read inside the devices lock, so a delete, which takes the same lock
        // first, cannot come between the checks and the line written.
        layer::Result<layer::RegistrySnapshot> tree = layer::ReadRegistry(machine.Folder());
        const RegistryKey* key = tree ? FindService(*tree, name) : nullptr;
        if (!tree)
            error = tree.status().code();
        else if (!key)
            error = ERROR_SERVICE_DOES_NOT_EXIST;
        else if (DwordOf(*key, "DeleteFlag", 0))
            error = ERROR_SERVICE_MARKED_FOR_DELETE;
        else if (DwordOf(*key, "Start", SERVICE_DEMAND_START) == SERVICE_DISABLED)
            error = ERROR_SERVICE_DISABLED;
        else {
            for (const std::string& line : lines)
                if (IsRunningLine(line, name))
                    error = ERROR_SERVICE_ALREADY_RUNNING;
        }
        if (error)
            return false;
        // A key with no ImagePath, or whose file the layer cannot place or is not a regular host
        // file, fails with ERROR_FILE_NOT_FOUND; on success only the running line is recorded.
        const layer::RegistryValue* image = key->FindValue("ImagePath");
        std::optional<fs::path> file;
        if (image)
            file = DriverFile(layer::StoredTextToUtf8(image->data, machine.settings()));
        std::error_code ec;
        if (!file || !fs::is_regular_file(*file, ec)) {
            error = ERROR_FILE_NOT_FOUND;
            return false;
        }
        lines.push_back("service\t" + name + "\trunning");
        return true;
    });
    // A false result with no error set comes from the devices file itself and is reported as
    // ERROR_WRITE_FAULT.
    if (!ok && !error)
        error = ERROR_WRITE_FAULT;
    return Finish(call, name, error, error ? FALSE : TRUE);
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
    // A stop is journaled under its own call name, so stops can be told apart from interrogations.
    const char* call = control == SERVICE_CONTROL_STOP ? "ControlService stop" : "ControlService";
    auto object = CheckedService(call, service);
    if (!object)
        return FALSE;
    const std::string& name = object->name;
    // status is required for both controls, and only stop and interrogate are accepted.
    if (!status)
        return Finish(call, name, ERROR_INVALID_PARAMETER, FALSE);
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE)
        return Finish(call, name, ERROR_INVALID_SERVICE_CONTROL, FALSE);
    const layer::Machine& machine = layer::CurrentMachine();
    DWORD error = ERROR_SUCCESS;
    bool running = false;
    // The devices lock is taken before the registry's, here and in
    // DeleteService, so a stop and a delete never miss each other.
    auto ok = layer::ChangeDevicesLines(machine.Folder(), [&](std::vector<std::string>& lines) {
        for (const std::string& line : lines)
            running = running || IsRunningLine(line, name);
        if (!running) {
            error = ERROR_SERVICE_NOT_ACTIVE;
            return false;
        }
        // Interrogate only reads, so the lines are left unwritten.
        if (control != SERVICE_CONTROL_STOP)
            return false;
        // Every running line of the service goes, whatever case its name was written in.
        std::erase_if(lines, [&](const std::string& line) { return IsRunningLine(line, name); });
        running = false;
        // A service marked for deletion goes with its stop; should that write
        // fail, the mark stays and the next stop or delete tries again.
        layer::UpdateRegistry(machine.Folder(), true, [&](RegistryKey& root, bool* changed) {
            const RegistryKey* key = root.Find(ServiceKeyPath(name));
            if (key && DwordOf(*key, "DeleteFlag", 0))
                *changed = root.Remove(ServiceKeyPath(name));
            return layer::Status::Ok();
        }).Ignore();
        return true;
    });
    if (!ok && !error)
        error = ERROR_WRITE_FAULT;
    *status = SERVICE_STATUS{SERVICE_KERNEL_DRIVER,
                             static_cast<DWORD>(running ? SERVICE_RUNNING : SERVICE_STOPPED),
                             static_cast<DWORD>(running ? SERVICE_ACCEPT_STOP : 0),
                             0,
                             0,
                             0,
                             0};
    // *status is filled even when the control fails: a service not running reports SERVICE_STOPPED
    // with no accepted controls.
    return Finish(call, name, error, error ? FALSE : TRUE);
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
    const char* call = "QueryServiceStatus";
    auto object = CheckedService(call, service);
    if (!object)
        return FALSE;
    if (!status)
        return Finish(call, object->name, ERROR_INVALID_PARAMETER, FALSE);
    // The devices file is read without the lock and the registry not at all, so a handle whose
    // service was removed reports stopped.
    const bool running = layer::IsServiceRunning(layer::CurrentMachine().Folder(), object->name);
    *status = SERVICE_STATUS{SERVICE_KERNEL_DRIVER,
                             static_cast<DWORD>(running ? SERVICE_RUNNING : SERVICE_STOPPED),
                             static_cast<DWORD>(running ? SERVICE_ACCEPT_STOP : 0),
                             0,
                             0,
                             0,
                             0};
    return Finish(call, object->name, ERROR_SUCCESS, TRUE);
}

BOOL DeleteService(SC_HANDLE service) {
    const char* call = "DeleteService";
    auto object = CheckedService(call, service);
    if (!object)
        return FALSE;
    const std::string& name = object->name;
    const layer::Machine& machine = layer::CurrentMachine();
    DWORD error = ERROR_SUCCESS;
    // The running check and the registry change happen within one hold of the devices lock.
    auto ok = layer::ChangeDevicesLines(machine.Folder(), [&](std::vector<std::string>& lines) {
        bool running = false;
        for (const std::string& line : lines)
            running = running || IsRunningLine(line, name);
        layer::Status st = layer::UpdateRegistry(
            machine.Folder(), true, [&](RegistryKey& root, bool* changed) -> layer::Status {
                RegistryKey* key = root.Find(ServiceKeyPath(name));
                if (!key)
                    return layer::Status::Failure(ERROR_SERVICE_DOES_NOT_EXIST,
                                                  "no service " + name);
                if (DwordOf(*key, "DeleteFlag", 0))
                    return layer::Status::Failure(ERROR_SERVICE_MARKED_FOR_DELETE,
                                                  name + " is marked for deletion");
                // A running service is only marked, and ControlService removes its key when it
                // stops; a stopped one is removed at once.
                if (running)
                    key->SetValue("DeleteFlag", REG_DWORD, Dword(1));
                else
                    root.Remove(ServiceKeyPath(name));
                *changed = true;
                return layer::Status::Ok();
            });
        error = st.code();
        // The devices lines are only read here, never changed.
        return false;
    });
    if (!ok && !error)
        error = ERROR_WRITE_FAULT;
    return Finish(call, name, error, error ? FALSE : TRUE);
}

BOOL CloseServiceHandle(SC_HANDLE object) {
    // A service handle's name goes to the journal; a manager handle journals an empty name.
    auto found = layer::LookupHandle(ToHandle(object));
    const bool ours = std::dynamic_pointer_cast<ManagerObject>(found) ||
                      std::dynamic_pointer_cast<ServiceObject>(found);
    auto service = std::dynamic_pointer_cast<ServiceObject>(found);
    const std::string name = service ? service->name : "";
    // Handles of other kinds are refused and left open.
    if (!ours || !layer::ReleaseHandle(ToHandle(object)))
        return Finish("CloseServiceHandle", name, ERROR_INVALID_HANDLE, FALSE);
    return Finish("CloseServiceHandle", name, ERROR_SUCCESS, TRUE);
}
