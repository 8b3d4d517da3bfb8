// The names the controller, the installer and the uninstaller must agree on:
// the registry keys and values one program writes and another reads or
// removes, the controller's window the others look for, and the programs'
// file names. Defined here once, so that the three cannot drift apart.
#pragma once

#include "platform/win32.h"

// The product's key (named as the product) and its values under
// HKEY_LOCAL_MACHINE. The installer creates the key; the controller keeps its
// on/off switch in it (the value "Enable", "1" or "0"); the uninstaller
// deletes it whole.
inline constexpr WCHAR UNINSTALL_KEY[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrand";
inline constexpr WCHAR ENABLE_VALUE[] = u"Enable";
// The system's key of programs started at log-on (opened, never created or
// deleted) and the product's value in it.
inline constexpr WCHAR RUN_KEY[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr WCHAR RUN_VALUE[] = u"Kestrand";

// The controller's hidden window: class and title alike. The installer and
// the uninstaller find a running controller by it and ask it to close.
inline constexpr char CONTROLLER_WINDOW_NAME[] = "Kestrand Control";

// The programs' file names, in the distribution folder and the install folder.
inline constexpr WCHAR CONTROLLER_FILE_NAME[] = u"kestrand.exe";
inline constexpr WCHAR SETUP_FILE_NAME[] = u"setup.exe";
inline constexpr WCHAR UNINSTALLER_FILE_NAME[] = u"remove.exe";

// The project file beside the programs, and what the installer and the
// uninstaller take when it names no product or destination.
inline constexpr WCHAR PROJECT_FILE_NAME[] = u"proj.txt";
inline constexpr char DEFAULT_PRODUCT_NAME[] = "Kestrand";
inline constexpr char DEFAULT_INSTALL_DEST[] = "Pemvo\\Kestrand";
