// Resources compiled into a program: icons and menus found by number through
// the program's module handle, as the platform's resource section has them.
//
// A program (or a test) declares its tables with a layer::ResourceTable object
// at namespace scope, so they exist before main runs:
//
//   const layer::ResourceTable resources(
//       {{131, "enabled"}, {132, "disabled"}},
//       {{129, {{"SysTray", {{MF_STRING, 32771, "&Enable"}, {MF_STRING, 2, "Cancel"}}}}}});
//
// A number declared twice keeps its last declaration. An icon is its number, a
// description and its images (palette pixels with a transparency mask, as an
// icon resource holds one image per size and colour depth); the tray's run
// state names the images' sizes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/base/icon_image.h"
#include "platform/calls/kernel/win_base.h"
#include "platform/calls/user/win_window.h"

// The system's own icons (LoadIconA with a null instance).
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDI_HAND MAKEINTRESOURCEA(32513)
#define IDI_QUESTION MAKEINTRESOURCEA(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCEA(32515)
#define IDI_ASTERISK MAKEINTRESOURCEA(32516)
#define IDI_WINLOGO MAKEINTRESOURCEA(32517)

// Menu item flags, as resources and the menu calls use them.
#define MF_STRING 0x00000000
#define MF_ENABLED 0x00000000
#define MF_UNCHECKED 0x00000000
#define MF_BYCOMMAND 0x00000000
#define MF_GRAYED 0x00000001
#define MF_DISABLED 0x00000002
#define MF_CHECKED 0x00000008
#define MF_POPUP 0x00000010
#define MF_SEPARATOR 0x00000800
#define MF_BYPOSITION 0x00000400

namespace layer {

struct IconResource {
    IconResource(WORD number, const char* name, std::vector<IconImage> images = {})
        : number(number), name(name), images(std::move(images)) {}
    WORD number;
    const char* name;  // what the icon shows, for people reading the run state
    std::vector<IconImage> images;
};

struct MenuItemResource {
    UINT flags;  // MF_STRING or MF_SEPARATOR, with MF_GRAYED and MF_CHECKED
    UINT id;
    const char* text;  // UTF-8
};

struct PopupResource {
    const char* text;
    std::vector<MenuItemResource> items;
};

// A menu bar whose items are popups.
struct MenuResource {
    WORD number;
    std::vector<PopupResource> popups;
};

struct ResourceTable {
    ResourceTable(std::vector<IconResource> icons, std::vector<MenuResource> menus);
};

// The declared menu of that number, or false.
bool FindMenuResource(WORD number, MenuResource* menu);

// The icon number (resource or system) behind an icon handle; 0 when the
// handle is not an icon.
int IconNumber(HICON icon);

// The images of the program's icon behind a handle; none for a system icon,
// an icon declared without images, or a handle that is not an icon.
std::vector<IconImage> IconImages(HICON icon);

// Images as the run state names them, "WIDTHxHEIGHTxCOLOURS" each, space
// separated, in declaration order: "32x32x16 32x32x256 16x16x16".
std::string IconImagesText(const std::vector<IconImage>& images);

}  // namespace layer

// The program's own module for a null name; null (ERROR_FILE_NOT_FOUND) for
// another module, since a program here is one module.
HMODULE GetModuleHandleA(LPCSTR moduleName);

// A null instance loads a system icon (IDI_*); any other the program's icon
// of that number (MAKEINTRESOURCE, or "#131"). Icons loaded this way are
// shared: loading again gives the same handle. Unknown numbers fail with
// ERROR_RESOURCE_NAME_NOT_FOUND.
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
// A shared icon stays loaded, as on the platform; TRUE for any icon handle.
BOOL DestroyIcon(HICON icon);
