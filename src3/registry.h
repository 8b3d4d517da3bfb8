// Registry operations of both programs. Reads keep the caller's text on every
// failure, so a missing value leaves a default in place; nothing here throws,
// shows a message or retries, and every key opened is closed again.
//
// The W and A forms use the wide or the narrow calls; the plain forms take
// wide text and pick the narrow calls (OEM text) on the 9x family.
#pragma once

#include "platform/win32.h"
#include "src3/str.h"

// Reads a text value; a null valueName is the key's default value. A value
// whose data needs more than 259 units fails like a missing one.
bool SRegReadStringW(HKEY root, LPCWSTR subKey, LPCWSTR valueName, SStrW& out);
bool SRegReadStringA(HKEY root, LPCSTR subKey, LPCSTR valueName, SStrA& out);
bool SRegReadString(HKEY root, LPCWSTR subKey, LPCWSTR valueName, SStrW& out);

// Stores a REG_SZ value in an existing key; never creates the key.
bool SRegWriteStringW(HKEY root, LPCWSTR subKey, LPCWSTR valueName, LPCWSTR data);
bool SRegWriteStringA(HKEY root, LPCSTR subKey, LPCSTR valueName, LPCSTR data);
bool SRegWriteString(HKEY root, LPCWSTR subKey, LPCWSTR valueName, LPCWSTR data);

// Creates every missing key along subKey; true when the key exists afterwards.
bool SRegCreateKey(HKEY root, LPCWSTR subKey);

// Name of subkey `index` of HKEY_LOCAL_MACHINE\subKey (names of 127 units or
// more fail). Wide calls only: its one caller runs on the NT family.
bool SRegEnumSubKey(LPCWSTR subKey, DWORD index, SStrW& out);
