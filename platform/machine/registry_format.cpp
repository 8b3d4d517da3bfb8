// The registry store's file format: the tree of keys and values, the names
// and paths in it, and the text of the file (its fields through
// registry_codec.h, its closing line with a CRC-32), formatted and parsed.
#include "platform/machine/registry_format.h"

#include <algorithm>
#include <cstdio>

#include "platform/base/ascii.h"
#include "platform/base/fields.h"
#include "platform/machine/crc32.h"
#include "platform/machine/journal.h"
#include "platform/machine/registry_codec.h"

namespace layer {

namespace {

constexpr char kHeader[] = "kestrand-registry\t1";

// Eight zero-padded lower-case hex digits, for example 0x1a gives "0000001a". ParseRegistry
// compares the checksum as this text, so an upper-case checksum in a file does not match.
std::string Hex8(uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

struct TypeName {
    DWORD type;
    const char* name;
};
// This table is read both ways, by ParseType and by RegistryTypeName. A type not listed here is
// written and read back as a decimal number.
constexpr TypeName kTypeNames[] = {
    {REG_NONE, "REG_NONE"},     {REG_SZ, "REG_SZ"},       {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"}, {REG_DWORD, "REG_DWORD"}, {REG_MULTI_SZ, "REG_MULTI_SZ"}};

// Names are tried first, then decimal digits. At most 10 digits are allowed, so the uint64_t
// cannot overflow. "4294967295" is accepted, while "4294967296" fails the range check.
bool ParseType(std::string_view text, DWORD* type) {
    for (const TypeName& t : kTypeNames) {
        if (text == t.name) {
            *type = t.type;
            return true;
        }
    }
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu)
        return false;
    *type = static_cast<DWORD>(v);
    return true;
}

// A REG_DWORD of exactly 4 bytes becomes dword:, and a dword of any other size falls through to
// hex:. Text types use wide: only when the bytes decode as UTF-16, so an odd length or a lone
// surrogate falls back to text:, with high bytes escaped so any bytes survive.
std::string FormatData(const RegistryValue& value, bool wideText) {
    const std::string& d = value.data;
    if (value.type == REG_DWORD && d.size() == 4) {
        uint32_t v = 0;
        // The stored bytes are little-endian, so 78 56 34 12 reads as 0x12345678 and is written
        // "dword:12345678".
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(d[static_cast<size_t>(i)]);
        return "dword:" + Hex8(v);
    }
    if (IsRegistryTextType(value.type)) {
        std::vector<uint32_t> cps;
        if (wideText && DecodeUtf16(d, &cps))
            return "wide:" + EscapeCodePoints(cps);
        return "text:" + EscapeBytes(d, false);
    }
    std::string out = "hex:";
    for (char ch : d) {
        unsigned char c = static_cast<unsigned char>(ch);
        out.push_back(kHexDigits[c >> 4]);
        out.push_back(kHexDigits[c & 0xF]);
    }
    return out;
}

// A field is matched by its prefix, since rfind(prefix, 0) == 0 means "starts with". Each branch
// rebuilds exactly the bytes FormatData started from.
bool ParseData(std::string_view field, std::string* data) {
    data->clear();
    if (field.rfind("dword:", 0) == 0) {
        std::string_view digits = field.substr(6);
        if (digits.size() != 8)
            return false;
        uint32_t v = 0;
        for (char c : digits) {
            int h = HexDigitValue(c);
            if (h < 0)
                return false;
            v = v * 16 + static_cast<uint32_t>(h);
        }
        // This writes the value back little-endian, so "dword:12345678" gives 78 56 34 12.
        for (int i = 0; i < 4; ++i)
            data->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return true;
    }
    if (field.rfind("wide:", 0) == 0) {
        std::string utf8;
        // Both steps must succeed: the escapes are undone into UTF-8, then the UTF-8 is converted
        // strictly into UTF-16LE bytes.
        return Unescape(field.substr(5), &utf8) && Utf8ToUtf16Bytes(utf8, data);
    }
    if (field.rfind("text:", 0) == 0)
        return Unescape(field.substr(5), data);
    if (field.rfind("hex:", 0) == 0) {
        std::string_view digits = field.substr(4);
        // An odd digit count is rejected. "hex:" with no digits gives empty data.
        if (digits.size() % 2 != 0)
            return false;
        for (size_t i = 0; i < digits.size(); i += 2) {
            int hi = HexDigitValue(digits[i]), lo = HexDigitValue(digits[i + 1]);
            if (hi < 0 || lo < 0)
                return false;
            data->push_back(static_cast<char>(hi * 16 + lo));
        }
        return true;
    }
    return false;
}

// The key line comes first, then its values, then each subkey recursively. Every parent line
// therefore precedes its children, which ParseRegistry requires. The maps are ordered by folded
// name, so the output order is stable. *count counts every key and value line for the closing
// line.
void FormatKey(const RegistryKey& key, const std::string& path, bool wideText, std::string* out,
               size_t* count) {
    *out += "key\t" + path + "\n";
    ++*count;
    for (const auto& [folded, value] : key.values) {
        *out += "value\t" + EscapeBytes(value.name, true) + "\t" + RegistryTypeName(value.type) +
                "\t" + FormatData(value, wideText) + "\n";
        ++*count;
    }
    for (const auto& [folded, sub] : key.subkeys)
        FormatKey(sub, path + "\\" + sub.name, wideText, out, count);
}

}  // namespace

// ---- names and paths ----

std::string FoldRegistryName(std::string_view name) {
    // Only ASCII letters are folded, so non-ASCII names compare byte for byte.
    return LowerAscii(name);
}

// Each part is looked up by its folded form. An empty path returns this key itself.
const RegistryKey* RegistryKey::Find(const std::vector<std::string>& path) const {
    const RegistryKey* key = this;
    for (const std::string& part : path) {
        auto it = key->subkeys.find(FoldRegistryName(part));
        if (it == key->subkeys.end())
            return nullptr;
        key = &it->second;
    }
    return key;
}

RegistryKey* RegistryKey::Find(const std::vector<std::string>& path) {
    // This casts away const, which is sound here because `this` is non-const.
    return const_cast<RegistryKey*>(static_cast<const RegistryKey*>(this)->Find(path));
}

// try_emplace leaves an existing key alone, so the first spelling of a name is the one kept.
// *created is only ever set to true, so the caller must initialise it to false.
RegistryKey* RegistryKey::Create(const std::vector<std::string>& path, bool* created) {
    RegistryKey* key = this;
    for (const std::string& part : path) {
        auto [it, inserted] = key->subkeys.try_emplace(FoldRegistryName(part));
        if (inserted) {
            it->second.name = part;
            if (created)
                *created = true;
        }
        key = &it->second;
    }
    return key;
}

// An empty path would name the key itself, so it is refused. Erasing the entry from the parent's
// map drops the whole subtree.
bool RegistryKey::Remove(const std::vector<std::string>& path) {
    if (path.empty())
        return false;
    RegistryKey* parent = Find(std::vector<std::string>(path.begin(), path.end() - 1));
    return parent && parent->subkeys.erase(FoldRegistryName(path.back())) > 0;
}

const RegistryValue* RegistryKey::FindValue(std::string_view valueName) const {
    auto it = values.find(FoldRegistryName(valueName));
    return it == values.end() ? nullptr : &it->second;
}

// For an existing value, only the type and data are replaced.
void RegistryKey::SetValue(std::string_view valueName, DWORD type, std::string data) {
    auto [it, inserted] = values.try_emplace(FoldRegistryName(valueName));
    if (inserted)
        it->second.name = std::string(valueName);  // a new value keeps the caller's case
    it->second.type = type;
    it->second.data = std::move(data);
}

// Short and full names are matched in any ASCII case; for example "hklm" gives
// "HKEY_LOCAL_MACHINE".
std::optional<std::string> RegistryRootName(std::string_view name) {
    static const struct {
        const char* shortName;
        const char* fullName;
    } kRoots[] = {{"HKCR", "HKEY_CLASSES_ROOT"},
                  {"HKCU", "HKEY_CURRENT_USER"},
                  {"HKLM", "HKEY_LOCAL_MACHINE"},
                  {"HKU", "HKEY_USERS"}};
    std::string folded = FoldRegistryName(name);
    for (const auto& r : kRoots) {
        if (folded == FoldRegistryName(r.shortName) || folded == FoldRegistryName(r.fullName))
            return std::string(r.fullName);
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> SplitRegistryPath(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Using <= lets a trailing empty part be seen and skipped. "A\\\\B\\" gives {A, B}, and an
    // empty path gives an empty vector rather than nothing.
    while (start <= path.size()) {
        size_t bs = path.find('\\', start);
        std::string_view part =
            path.substr(start, bs == std::string_view::npos ? std::string_view::npos : bs - start);
        // A control character anywhere fails the whole path, not just the part it sits in.
        for (char c : part)
            if (IsControl(static_cast<unsigned char>(c)))
                return std::nullopt;
        if (!part.empty())
            parts.emplace_back(part);
        if (bs == std::string_view::npos)
            break;
        start = bs + 1;
    }
    return parts;
}

// This inverts SplitRegistryPath only for paths without empty parts. ParseRegistry relies on that
// to reject doubled, leading or trailing backslashes.
std::string JoinRegistryPath(const std::vector<std::string>& path) {
    std::string out;
    for (const std::string& part : path) {
        if (!out.empty())
            out += '\\';
        out += part;
    }
    return out;
}

RegistryKey EmptyRegistry() {
    RegistryKey root;
    for (const char* name : kRegistryRoots)
        root.Create({name});
    return root;
}

bool IsRegistryTextType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// A type not in the table is written as a decimal number, which ParseType accepts back.
std::string RegistryTypeName(DWORD type) {
    for (const TypeName& t : kTypeNames)
        if (t.type == type)
            return t.name;
    return std::to_string(type);
}

// ---- the file's text ----

std::string FormatRegistry(const RegistryKey& root, bool wideText) {
    // The CRC covers the header and every record, which is the same span ParseRegistry checks as
    // `body`. The roots are written even when empty, so the count is at least the number of root
    // key lines.
    std::string out = std::string(kHeader) + "\n";
    size_t count = 0;
    for (const auto& [folded, key] : root.subkeys)
        FormatKey(key, key.name, wideText, &out, &count);
    uint32_t crc = Crc32(out);
    out += "end\t" + std::to_string(count) + "\t" + Hex8(crc) + "\n";
    return out;
}

namespace {

Status Damaged(std::string text) {
    return Status::Failure(ERROR_BADDB, std::move(text));
}

}  // namespace

// The closing line and the checksum are checked before any record, so a truncated file fails as a
// whole.
Result<RegistryKey> ParseRegistry(std::string_view text) {
    if (text.empty())
        return Damaged("the file is empty");
    if (text.back() != '\n')
        return Damaged("no closing line (the file is truncated or has more after its end)");
    // Searching from size - 2 skips the final newline. If there is no earlier newline, the whole
    // text is the closing line, the body is empty, and the result is "no header line".
    size_t lastStart = text.rfind('\n', text.size() - 2);
    lastStart = lastStart == std::string_view::npos ? 0 : lastStart + 1;
    std::string_view last = text.substr(lastStart, text.size() - 1 - lastStart);
    auto endFields = SplitFields(last);
    if (endFields.size() != 3 || endFields[0] != "end")
        return Damaged("no closing line (the file is truncated or has more after its end)");
    std::string_view body = text.substr(0, lastStart);
    if (Hex8(Crc32(body)) != endFields[2])
        return Damaged("checksum mismatch (the file was changed or only partly written)");

    RegistryKey tree;
    RegistryKey* current = nullptr;
    size_t count = 0;
    size_t lineNo = 0;
    size_t pos = 0;
    // The body ends just after a newline, so `find` never returns npos inside this loop.
    while (pos < body.size()) {
        size_t nl = body.find('\n', pos);
        std::string_view line = body.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        auto bad = [&](const std::string& why) {
            return Damaged("line " + std::to_string(lineNo) + ": " + why);
        };
        if (lineNo == 1) {
            if (line != kHeader)
                return bad("not a registry store of this format");
            continue;
        }
        auto fields = SplitFields(line);
        if (fields[0] == "key" && fields.size() == 2) {
            auto path = SplitRegistryPath(fields[1]);
            // Rebuilding the path and comparing it with the field rejects empty parts and control
            // characters.
            if (!path || path->empty() || JoinRegistryPath(*path) != fields[1])
                return bad("bad key path");
            // A one-part path has an empty parent path, which Find resolves to `tree` itself. This
            // is how the root keys get created.
            std::vector<std::string> parentPath(path->begin(), path->end() - 1);
            RegistryKey* parent = tree.Find(parentPath);
            if (!parent)
                return bad("key before its parent");
            bool created = false;
            // Keys are matched by folded name, so "A" after "a" under the same parent counts as
            // listed twice.
            current = parent->Create({path->back()}, &created);
            if (!created)
                return bad("key listed twice");
        } else if (fields[0] == "value" && fields.size() == 4) {
            if (!current)
                return bad("value before any key");
            std::string name, data;
            DWORD type = 0;
            if (!Unescape(fields[1], &name))
                return bad("bad value name");
            if (!ParseType(fields[2], &type))
                return bad("bad value type");
            if (!ParseData(fields[3], &data))
                return bad("bad value data");
            // This check comes first because SetValue would otherwise replace the earlier value
            // silently.
            if (current->FindValue(name))
                return bad("value listed twice");
            current->SetValue(name, type, std::move(data));
        } else {
            return bad("unknown record");
        }
        ++count;
    }
    if (lineNo == 0)
        return Damaged("no header line");
    // The count is compared as decimal text, so leading zeros fail the check.
    if (std::to_string(count) != endFields[1])
        return Damaged("the closing line counts " + std::string(endFields[1]) +
                       " records, the file has " + std::to_string(count));
    // Create leaves existing roots untouched. A file that lacks a root still yields all four.
    for (const char* name : kRegistryRoots)
        tree.Create({name});
    return tree;
}

}  // namespace layer
