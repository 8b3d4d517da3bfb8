// Implements registry.h.
#include "src3/registry.h"

#include <cstring>

#include "src3/family.h"

namespace {

// Reading buffers hold 260 units; the system is offered 259 so the last unit
// always terminates the text.
constexpr DWORD READ_UNITS = 260;
// Subkey names get 128 units, of which 127 are offered to the system so that the last unit always
// terminates the name.
constexpr DWORD SUBKEY_UNITS = 128;

}  // namespace

bool SRegReadStringW(HKEY root, LPCWSTR subKey, LPCWSTR valueName, SStrW& out) {
    HKEY key;
    if (RegOpenKeyW(root, subKey, &key) != ERROR_SUCCESS)
        return false;
    WCHAR buffer[READ_UNITS];
    // The last unit is zeroed beforehand because the system is offered one unit less and may fill
    // all of them without a terminator.
    buffer[READ_UNITS - 1] = 0;
    // The wide call counts in bytes: 259 units are 518 bytes. On return size holds the bytes
    // stored, which are halved into units below.
    DWORD size = (READ_UNITS - 1) * sizeof(WCHAR);
    LONG result =
        RegQueryValueExW(key, valueName, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        return false;
    // The type is not asked: the data is text up to its first zero unit or
    // its end, whichever comes first.
    out.AssignN(buffer, static_cast<int32_t>(size / sizeof(WCHAR)));
    return true;
}

bool SRegReadStringA(HKEY root, LPCSTR subKey, LPCSTR valueName, SStrA& out) {
    HKEY key;
    if (RegOpenKeyA(root, subKey, &key) != ERROR_SUCCESS)
        return false;
    char buffer[READ_UNITS];
    buffer[READ_UNITS - 1] = 0;
    // The narrow call counts bytes, which here are characters, so it is offered 259.
    DWORD size = READ_UNITS - 1;
    LONG result =
        RegQueryValueExA(key, valueName, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        return false;
    out.AssignN(buffer, static_cast<int32_t>(size));
    return true;
}

bool SRegReadString(HKEY root, LPCWSTR subKey, LPCWSTR valueName, SStrW& out) {
    // Outside the 9x family the wide call is used directly. On 9x the key and value names are
    // converted to narrow text, and the value is converted back to wide.
    if (!SIsWin9x())
        return SRegReadStringW(root, subKey, valueName, out);
    SStrA narrowKey(subKey);
    SStrA narrowName(valueName);
    SStrA value;
    if (!SRegReadStringA(root, narrowKey.Text(), narrowName.Text(), value))
        return false;
    out.Assign(value);
    return true;
}

bool SRegWriteStringW(HKEY root, LPCWSTR subKey, LPCWSTR valueName, LPCWSTR data) {
    HKEY key;
    if (RegOpenKeyW(root, subKey, &key) != ERROR_SUCCESS)
        return false;
    // REG_SZ data is stored with its terminating zero, so the count is the length plus one unit,
    // times the bytes in a WCHAR.
    DWORD bytes = static_cast<DWORD>((layer::WideLength(data) + 1) * sizeof(WCHAR));
    LONG result =
        RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), bytes);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

bool SRegWriteStringA(HKEY root, LPCSTR subKey, LPCSTR valueName, LPCSTR data) {
    HKEY key;
    if (RegOpenKeyA(root, subKey, &key) != ERROR_SUCCESS)
        return false;
    // The same rule in narrow form: the byte count is the characters plus the terminating zero.
    DWORD bytes = static_cast<DWORD>(std::strlen(data) + 1);
    LONG result =
        RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), bytes);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

bool SRegWriteString(HKEY root, LPCWSTR subKey, LPCWSTR valueName, LPCWSTR data) {
    if (!SIsWin9x())
        return SRegWriteStringW(root, subKey, valueName, data);
    SStrA narrowKey(subKey);
    SStrA narrowName(valueName);
    SStrA narrowData(data);
    return SRegWriteStringA(root, narrowKey.Text(), narrowName.Text(), narrowData.Text());
}

// RegCreateKey also opens a key that already exists, so success covers both cases. The handle is
// needed only to close it.
bool SRegCreateKey(HKEY root, LPCWSTR subKey) {
    HKEY key;
    LONG result;
    if (SIsWin9x()) {
        SStrA narrowKey(subKey);
        result = RegCreateKeyA(root, narrowKey.Text(), &key);
    } else {
        result = RegCreateKeyW(root, subKey, &key);
    }
    if (result != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Reads always go under HKEY_LOCAL_MACHINE and through the wide call, whatever the family. Indexes
// count from 0, and any failure, including an index past the last subkey, returns false with out
// unchanged.
bool SRegEnumSubKey(LPCWSTR subKey, DWORD index, SStrW& out) {
    HKEY key;
    if (RegOpenKeyW(HKEY_LOCAL_MACHINE, subKey, &key) != ERROR_SUCCESS)
        return false;
    WCHAR name[SUBKEY_UNITS];
    name[SUBKEY_UNITS - 1] = 0;
    // RegEnumKeyW takes the buffer size in characters; offering 127 leaves the zeroed last unit as
    // the terminator.
    LONG result = RegEnumKeyW(key, index, name, SUBKEY_UNITS - 1);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        return false;
    out.Assign(name);
    return true;
}
