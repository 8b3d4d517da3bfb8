// The registry calls: keys and values of the machine's registry store
// (platform/machine/registry_store.h), one file in the machine folder.
//
// An opened key is a small number in the layer's handle table that names the
// key by its path; the four predefined roots need no opening. Every call reads
// the store afresh (cached by the file's identity) and every change is
// written durably before the call returns, so other processes see it at once.
// Names compare without regard to ASCII case and keep the case they were
// created with.
//
// Text data is kept as the machine's programs write it: UTF-16 on the NT
// family, where the narrow calls convert through the ANSI code page; the
// narrow bytes as given on the 9x family, where the wide calls fail with
// ERROR_CALL_NOT_IMPLEMENTED as they do there. A damaged store makes every
// call that reads it fail with ERROR_BADDB.
#pragma once

#include "platform/calls/kernel/win_base.h"

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u)))

// A null or empty subKey gives back the handle passed in.
LONG RegOpenKeyW(HKEY root, LPCWSTR subKey, PHKEY result);
LONG RegOpenKeyA(HKEY root, LPCSTR subKey, PHKEY result);
// Creates every missing key along the path; an existing key opens unchanged.
LONG RegCreateKeyW(HKEY root, LPCWSTR subKey, PHKEY result);
LONG RegCreateKeyA(HKEY root, LPCSTR subKey, PHKEY result);
LONG RegCloseKey(HKEY key);

// A null or empty value name is the key's default value. data null with
// dataSize given: the size. Too small a buffer: ERROR_MORE_DATA with the size
// needed in *dataSize, nothing written.
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize);
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize);
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize);
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize);

// nameSize in characters, terminator included; a longer name: ERROR_MORE_DATA.
// Past the last subkey: ERROR_NO_MORE_ITEMS.
LONG RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameSize);
LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize);

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName);
LONG RegDeleteValueA(HKEY key, LPCSTR valueName);
// The key must have no subkeys (ERROR_ACCESS_DENIED otherwise), as on the NT
// family.
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
