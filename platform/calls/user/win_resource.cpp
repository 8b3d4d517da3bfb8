// Resource tables and icons (see win_resource.h).
#include "platform/calls/user/win_resource.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/base/lasting.h"

namespace {

// A declared icon as the tables keep it: the description (empty when the declaration gave null)
// and the images moved out of its IconResource.
struct Icon {
    std::string name;
    std::vector<layer::IconImage> images;
};

// Both maps are keyed by resource number and share one mutex, because tables are filled by
// ResourceTable constructors during static initialisation and read later from any thread.
struct Tables {
    std::mutex lock;
    std::map<WORD, Icon> icons;
    std::map<WORD, layer::MenuResource> menus;
};

// Every function here reaches the shared tables through this one accessor.
Tables& Resources() {
    static layer::Lasting<Tables> tables;  // filled during static initialisation
    return *tables;
}

// Icon handles carry their number, so a handle is the same in every call and
// needs no table: resource icons and system icons in two ranges.
constexpr uintptr_t kResourceIconBase = 0x00A00000;
constexpr uintptr_t kSystemIconBase = 0x00B00000;
// The system icon numbers, the IDI_* range: LoadIconA with a null instance accepts only 32512
// through 32517, and IconNumber checks system handles against this range only, never against the
// tables.
constexpr WORD kFirstSystemIcon = 32512;
constexpr WORD kLastSystemIcon = 32517;

// "#131" names resource 131 as MAKEINTRESOURCE(131) does.
bool ResourceNumber(LPCSTR name, WORD* number) {
    // A null name is no resource; the caller reports ERROR_RESOURCE_NAME_NOT_FOUND.
    if (!name)
        return false;
    if (IS_INTRESOURCE(name)) {
        *number = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
        return true;
    }
    // A string must be '#' and at least one more character; "#" alone fails.
    if (name[0] != '#' || name[1] == '\0')
        return false;
    char* end = nullptr;
    // "#131" reads 131 with `end` on the terminator and succeeds; "#131x" fails because `end`
    // stops on 'x', and "#70000" fails as more than 0xFFFF.
    unsigned long value = std::strtoul(name + 1, &end, 10);
    if (*end != '\0' || value > 0xFFFF)
        return false;
    *number = static_cast<WORD>(value);
    return true;
}

}  // namespace

namespace layer {

// The vectors come by value, so images and menus are moved into the shared maps under the lock
// rather than copied.
ResourceTable::ResourceTable(std::vector<IconResource> icons, std::vector<MenuResource> menus) {
    Tables& t = Resources();
    std::lock_guard<std::mutex> guard(t.lock);
    for (IconResource& icon : icons)
        t.icons[icon.number] = Icon{icon.name ? icon.name : "", std::move(icon.images)};
    for (MenuResource& menu : menus)
        t.menus[menu.number] = std::move(menu);
}

bool FindMenuResource(WORD number, MenuResource* menu) {
    Tables& t = Resources();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.menus.find(number);
    if (it == t.menus.end())
        return false;
    *menu = it->second;
    return true;
}

// The bits above the low 16 pick the range and the low 16 give the number. For example, 0x00B07F00
// gives 32512, a system icon. A resource handle counts only while its number is still declared in
// the tables.
int IconNumber(HICON icon) {
    uintptr_t value = reinterpret_cast<uintptr_t>(icon);
    uintptr_t number = value & 0xFFFF;
    if ((value & ~uintptr_t{0xFFFF}) == kSystemIconBase)
        return number >= kFirstSystemIcon && number <= kLastSystemIcon ? static_cast<int>(number)
                                                                       : 0;
    if ((value & ~uintptr_t{0xFFFF}) != kResourceIconBase)
        return 0;
    Tables& t = Resources();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.icons.count(static_cast<WORD>(number)) ? static_cast<int>(number) : 0;
}

// Only resource-range handles can have images. The vector is copied out under the lock, so the
// caller's copy does not depend on the table.
std::vector<IconImage> IconImages(HICON icon) {
    uintptr_t value = reinterpret_cast<uintptr_t>(icon);
    if ((value & ~uintptr_t{0xFFFF}) != kResourceIconBase)
        return {};
    Tables& t = Resources();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.icons.find(static_cast<WORD>(value & 0xFFFF));
    return it == t.icons.end() ? std::vector<IconImage>() : it->second.images;
}

// Two images, 32x32 with 16 colours and 16x16 with 256, give "32x32x16 16x16x256"; an empty vector
// gives "".
std::string IconImagesText(const std::vector<IconImage>& images) {
    std::string text;
    for (const IconImage& image : images) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(image.width) + "x" + std::to_string(image.height) + "x" +
                std::to_string(image.colours);
    }
    return text;
}

}  // namespace layer

HMODULE GetModuleHandleA(LPCSTR moduleName) {
    // Any non-null name fails, whatever module it names.
    if (moduleName) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // The customary load address of a program's image: any non-null value
    // would do, but this one reads as a module in a debugger.
    return reinterpret_cast<HMODULE>(uintptr_t{0x00400000});
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    WORD number = 0;
    if (!ResourceNumber(name, &number)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // With no instance, only system numbers load: IDI_QUESTION (32514) gives handle 0x00B07F02.
    // Any non-null instance means the program's own icons; its value is not otherwise checked.
    if (!instance) {
        if (number < kFirstSystemIcon || number > kLastSystemIcon) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        return reinterpret_cast<HICON>(kSystemIconBase | number);
    }
    // A program icon must be declared: 131 gives 0x00A00083, the same handle on every call.
    Tables& t = Resources();
    std::lock_guard<std::mutex> guard(t.lock);
    if (!t.icons.count(number)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HICON>(kResourceIconBase | number);
}

// Nothing is freed; the handle is only checked to be an icon, either resource or system.
BOOL DestroyIcon(HICON icon) {
    if (!layer::IconNumber(icon)) {
        SetLastError(ERROR_INVALID_ICON_HANDLE);
        return FALSE;
    }
    return TRUE;
}
