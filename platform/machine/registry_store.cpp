// The registry store: a tree of keys and values kept in one text file per
// machine, written durably under a lock shared between processes (flock on
// registry.lock), read through a cache keyed by the file's identity.
#include "platform/machine/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/machine/machine.h"
#include "platform/calls/win_codepage.h"
#include "platform/calls/win_registry.h"
#include "platform/machine/private_files.h"

namespace layer {

namespace fs = std::filesystem;

namespace {

constexpr char kHeader[] = "kestrand-registry\t1";

char FoldChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// ---- strict UTF-8 <-> UTF-16, so that the file gives back exactly the
// code units that were stored ----

void AppendUtf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16LE bytes to code points; false for an odd length or a lone surrogate.
bool DecodeUtf16(std::string_view bytes, std::vector<uint32_t>* cps) {
    if (bytes.size() % 2 != 0)
        return false;
    size_t n = bytes.size() / 2;
    auto unit = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
               (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
    };
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= n)
                return false;
            uint32_t low = unit(i + 1);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            cps->push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        } else {
            cps->push_back(u);
        }
    }
    return true;
}

// UTF-8 to UTF-16. Strict: false for anything malformed. Otherwise each
// malformed byte becomes U+FFFD.
bool DecodeUtf8(std::string_view text, std::u16string* out, bool strict) {
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0;
        size_t len = b < 0x80             ? 1
                     : (b & 0xE0) == 0xC0 ? 2
                     : (b & 0xF0) == 0xE0 ? 3
                     : (b & 0xF8) == 0xF0 ? 4
                                          : 0;
        bool ok = len > 0 && i + len <= text.size();
        if (ok) {
            cp = len == 1 ? b : b & (0xFF >> (len + 1));
            for (size_t k = 1; k < len && ok; ++k) {
                unsigned char c = static_cast<unsigned char>(text[i + k]);
                ok = (c & 0xC0) == 0x80;
                cp = (cp << 6) | (c & 0x3F);
            }
            ok = ok && cp >= kMin[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (!ok) {
            if (strict)
                return false;
            out->push_back(u'\xFFFD');
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return true;
}

std::string WideBytes(std::u16string_view wide) {
    std::string bytes(wide.size() * 2, '\0');
    for (size_t i = 0; i < wide.size(); ++i) {
        bytes[2 * i] = static_cast<char>(wide[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(wide[i] >> 8);
    }
    return bytes;
}

bool Utf8ToUtf16Bytes(std::string_view text, std::string* out) {
    std::u16string wide;
    if (!DecodeUtf8(text, &wide, true))
        return false;
    *out = WideBytes(wide);
    return true;
}

// ---- escapes: \\ \t \n \r \0 and \xHH keep a field on one line ----

const char kHexDigits[] = "0123456789abcdef";

void AppendEscapedChar(std::string* out, uint32_t c) {
    switch (c) {
        case '\\':
            *out += "\\\\";
            return;
        case '\t':
            *out += "\\t";
            return;
        case '\n':
            *out += "\\n";
            return;
        case '\r':
            *out += "\\r";
            return;
        case 0:
            *out += "\\0";
            return;
    }
    *out += "\\x";
    out->push_back(kHexDigits[(c >> 4) & 0xF]);
    out->push_back(kHexDigits[c & 0xF]);
}

// Bytes as text: printable ASCII stays; with `keepHigh` (UTF-8 names) bytes
// from 0x80 stay too, otherwise they become \xHH.
std::string EscapeBytes(std::string_view bytes, bool keepHigh) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\' || IsControl(c) || (c >= 0x80 && !keepHigh))
            AppendEscapedChar(&out, c);
        else
            out.push_back(ch);
    }
    return out;
}

std::string EscapeCodePoints(const std::vector<uint32_t>& cps) {
    std::string out;
    for (uint32_t cp : cps) {
        if (cp == '\\' || cp < 0x20 || cp == 0x7f)
            AppendEscapedChar(&out, cp);
        else
            AppendUtf8(&out, cp);
    }
    return out;
}

bool Unescape(std::string_view text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        if (++i >= text.size())
            return false;
        switch (text[i]) {
            case '\\':
                out->push_back('\\');
                break;
            case 't':
                out->push_back('\t');
                break;
            case 'n':
                out->push_back('\n');
                break;
            case 'r':
                out->push_back('\r');
                break;
            case '0':
                out->push_back('\0');
                break;
            case 'x': {
                if (i + 2 >= text.size())
                    return false;
                int hi = HexDigitValue(text[i + 1]);
                int lo = HexDigitValue(text[i + 2]);
                if (hi < 0 || lo < 0)
                    return false;
                out->push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

std::string Hex8(uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

uint32_t Crc32(std::string_view data) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (char ch : data)
        crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

struct TypeName {
    DWORD type;
    const char* name;
};
constexpr TypeName kTypeNames[] = {
    {REG_NONE, "REG_NONE"},     {REG_SZ, "REG_SZ"},       {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"}, {REG_DWORD, "REG_DWORD"}, {REG_MULTI_SZ, "REG_MULTI_SZ"}};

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

std::string FormatData(const RegistryValue& value, bool wideText) {
    const std::string& d = value.data;
    if (value.type == REG_DWORD && d.size() == 4) {
        uint32_t v = 0;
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
        for (int i = 0; i < 4; ++i)
            data->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return true;
    }
    if (field.rfind("wide:", 0) == 0) {
        std::string utf8;
        return Unescape(field.substr(5), &utf8) && Utf8ToUtf16Bytes(utf8, data);
    }
    if (field.rfind("text:", 0) == 0)
        return Unescape(field.substr(5), data);
    if (field.rfind("hex:", 0) == 0) {
        std::string_view digits = field.substr(4);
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

std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            parts.push_back(line.substr(start));
            return parts;
        }
        parts.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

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

// ---- the file and its cache ----

// What tells one version of the file from another without reading it all:
// a rename gives a new inode, but inode numbers are reused and timestamps are
// coarse, so the closing line (count and checksum) is compared as well.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    timespec ctime{};
    std::string tail;

    bool operator==(const FileIdentity& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec && tail == o.tail;
    }
};

constexpr size_t kTailBytes = 48;

bool IdentifyOpenFile(int fd, FileIdentity* id) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    id->dev = st.st_dev;
    id->ino = st.st_ino;
    id->size = st.st_size;
    id->mtime = st.st_mtim;
    id->ctime = st.st_ctim;
    size_t want = std::min<size_t>(kTailBytes, static_cast<size_t>(st.st_size));
    id->tail.assign(want, '\0');
    off_t at = st.st_size - static_cast<off_t>(want);
    size_t got = 0;
    while (got < want) {
        ssize_t n = ::pread(fd, id->tail.data() + got, want - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

struct Cache {
    std::mutex lock;  // guards the entry and serialises this process's writers
    fs::path file;
    FileIdentity id;
    RegistrySnapshot tree;
};

Cache& TheCache() {
    static Cache* cache = new Cache;  // outlives static destructors
    return *cache;
}

RegistryStatus Missing(const fs::path& file) {
    return {ERROR_BADDB, "registry store " + file.string() + " is missing"};
}

// Loads the file (or takes the cached tree when the file has not changed).
// The cache lock is held.
RegistryStatus LoadLocked(Cache& cache, const fs::path& file, RegistrySnapshot* tree) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return Missing(file);
        return {ERROR_CANTREAD,
                "cannot open registry store " + file.string() + ": " + std::strerror(errno)};
    }
    FileIdentity id;
    if (!IdentifyOpenFile(fd, &id)) {
        std::string err = std::strerror(errno);
        ::close(fd);
        return {ERROR_CANTREAD, "cannot read registry store " + file.string() + ": " + err};
    }
    if (cache.tree && cache.file == file && cache.id == id) {
        ::close(fd);
        *tree = cache.tree;
        return {};
    }
    std::string text(static_cast<size_t>(id.size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::string err = std::strerror(errno);
            ::close(fd);
            return {ERROR_CANTREAD, "cannot read registry store " + file.string() + ": " + err};
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    auto parsed = std::make_shared<RegistryKey>();
    if (auto err = ParseRegistry(text, parsed.get()))
        return {ERROR_BADDB, "registry store " + file.string() + " is damaged: " + *err};
    cache.file = file;
    cache.id = std::move(id);
    cache.tree = parsed;
    *tree = std::move(parsed);
    return {};
}

// A fixed temporary name is enough: writers hold the store's lock, and what a
// killed writer leaves behind is truncated by the next one.
RegistryStatus WriteDurably(const fs::path& file, std::string_view text) {
    fs::path tmp = file;
    tmp += ".new";
    auto fail = [&](const std::string& what) {
        RegistryStatus s{ERROR_CANTWRITE, what + " " + tmp.string() + ": " + std::strerror(errno)};
        return s;
    };
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0)
        return fail("cannot create");
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            RegistryStatus s = fail("cannot write");
            ::close(fd);
            ::unlink(tmp.c_str());
            return s;
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        RegistryStatus s = fail("cannot flush");
        ::close(fd);
        ::unlink(tmp.c_str());
        return s;
    }
    ::close(fd);
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        RegistryStatus s = fail("cannot rename");
        ::unlink(tmp.c_str());
        return s;
    }
    // The rename itself is durable only once the folder is flushed.
    int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// Holds the exclusive lock on registry.lock for its lifetime.
class StoreLock {
  public:
    explicit StoreLock(const fs::path& lockFile) {
        fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
        if (fd_ < 0) {
            error_ = "cannot open " + lockFile.string() + ": " + std::strerror(errno);
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = "cannot lock " + lockFile.string() + ": " + std::strerror(errno);
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~StoreLock() {
        if (fd_ >= 0)
            ::close(fd_);  // releases the lock
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    const std::string& error() const { return error_; }

  private:
    int fd_ = -1;
    std::string error_;
};

}  // namespace

// ---- names and paths ----

std::string FoldRegistryName(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        c = FoldChar(c);
    return out;
}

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
    return const_cast<RegistryKey*>(static_cast<const RegistryKey*>(this)->Find(path));
}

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

void RegistryKey::SetValue(std::string_view valueName, DWORD type, std::string data) {
    auto [it, inserted] = values.try_emplace(FoldRegistryName(valueName));
    if (inserted)
        it->second.name = std::string(valueName);  // a new value keeps the caller's case
    it->second.type = type;
    it->second.data = std::move(data);
}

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
    while (start <= path.size()) {
        size_t bs = path.find('\\', start);
        std::string_view part =
            path.substr(start, bs == std::string_view::npos ? std::string_view::npos : bs - start);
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

std::string RegistryTypeName(DWORD type) {
    for (const TypeName& t : kTypeNames)
        if (t.type == type)
            return t.name;
    return std::to_string(type);
}

// ---- the file's text ----

std::string FormatRegistry(const RegistryKey& root, bool wideText) {
    std::string out = std::string(kHeader) + "\n";
    size_t count = 0;
    for (const auto& [folded, key] : root.subkeys)
        FormatKey(key, key.name, wideText, &out, &count);
    uint32_t crc = Crc32(out);
    out += "end\t" + std::to_string(count) + "\t" + Hex8(crc) + "\n";
    return out;
}

std::optional<std::string> ParseRegistry(std::string_view text, RegistryKey* root) {
    if (text.empty())
        return "the file is empty";
    if (text.back() != '\n')
        return "no closing line (the file is truncated or has more after its end)";
    size_t lastStart = text.rfind('\n', text.size() - 2);
    lastStart = lastStart == std::string_view::npos ? 0 : lastStart + 1;
    std::string_view last = text.substr(lastStart, text.size() - 1 - lastStart);
    auto endFields = SplitTabs(last);
    if (endFields.size() != 3 || endFields[0] != "end")
        return "no closing line (the file is truncated or has more after its end)";
    std::string_view body = text.substr(0, lastStart);
    if (Hex8(Crc32(body)) != endFields[2])
        return "checksum mismatch (the file was changed or only partly written)";

    RegistryKey tree;
    RegistryKey* current = nullptr;
    size_t count = 0;
    size_t lineNo = 0;
    size_t pos = 0;
    while (pos < body.size()) {
        size_t nl = body.find('\n', pos);
        std::string_view line = body.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        auto bad = [&](const std::string& why) {
            return "line " + std::to_string(lineNo) + ": " + why;
        };
        if (lineNo == 1) {
            if (line != kHeader)
                return bad("not a registry store of this format");
            continue;
        }
        auto fields = SplitTabs(line);
        if (fields[0] == "key" && fields.size() == 2) {
            auto path = SplitRegistryPath(fields[1]);
            if (!path || path->empty() || JoinRegistryPath(*path) != fields[1])
                return bad("bad key path");
            std::vector<std::string> parentPath(path->begin(), path->end() - 1);
            RegistryKey* parent = tree.Find(parentPath);
            if (!parent)
                return bad("key before its parent");
            bool created = false;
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
            if (current->FindValue(name))
                return bad("value listed twice");
            current->SetValue(name, type, std::move(data));
        } else {
            return bad("unknown record");
        }
        ++count;
    }
    if (lineNo == 0)
        return "no header line";
    if (std::to_string(count) != endFields[1])
        return "the closing line counts " + std::string(endFields[1]) + " records, the file has " +
               std::to_string(count);
    for (const char* name : kRegistryRoots)
        tree.Create({name});
    *root = std::move(tree);
    return std::nullopt;
}

// ---- reading and writing a machine's store ----

RegistryStatus ReadRegistry(const fs::path& machineFolder, RegistrySnapshot* tree) {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    return LoadLocked(cache, machineFolder / "registry", tree);
}

RegistryStatus UpdateRegistry(const fs::path& machineFolder, bool wideText,
                              const std::function<LONG(RegistryKey& root, bool* changed)>& change) {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    const fs::path file = machineFolder / "registry";
    StoreLock lock(machineFolder / "registry.lock");
    if (!lock.error().empty())
        return {ERROR_CANTWRITE, lock.error()};
    // Another process may have written since this one last looked.
    RegistrySnapshot current;
    if (RegistryStatus s = LoadLocked(cache, file, &current); !s.ok())
        return s;
    auto next = std::make_shared<RegistryKey>(*current);
    bool changed = false;
    if (LONG rc = change(*next, &changed); rc != ERROR_SUCCESS)
        return {rc, ""};
    if (!changed)
        return {};
    if (RegistryStatus s = WriteDurably(file, FormatRegistry(*next, wideText)); !s.ok())
        return s;
    // Remember what was written, so the next read needs no parse.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    FileIdentity id;
    if (fd >= 0 && IdentifyOpenFile(fd, &id)) {
        cache.file = file;
        cache.id = std::move(id);
        cache.tree = std::move(next);
    } else {
        cache.tree.reset();
    }
    if (fd >= 0)
        ::close(fd);
    return {};
}

void ForgetRegistryCache() {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.file.clear();
    cache.id = FileIdentity();
    cache.tree.reset();
}

// ---- a fresh system ----

namespace {

// Text as a fresh system's own programs wrote it: UTF-16 on the NT family,
// narrow bytes in the OEM code page on the 9x family; terminator included.
std::string SeedText(std::string_view utf8, const Settings& settings) {
    std::u16string wide = Utf8ToWide(utf8);
    if (settings.Is9x())
        return WideToNarrow(wide, static_cast<UINT>(settings.oemCp)) + '\0';
    wide.push_back(u'\0');
    return WideBytes(wide);
}

}  // namespace

std::optional<std::string> SeedFreshRegistry(const fs::path& machineFolder,
                                             const Settings& settings) {
    RegistryKey tree = EmptyRegistry();
    RegistryKey* cv =
        tree.Create({"HKEY_LOCAL_MACHINE", "Software", "Microsoft", "Windows", "CurrentVersion"});
    cv->SetValue("ProgramFilesDir", REG_SZ, SeedText(settings.programFiles, settings));
    cv->Create({"Run"});
    cv->Create({"Uninstall"});
    if (settings.Is9x()) {
        char lang[16];
        std::snprintf(lang, sizeof lang, "%08X", static_cast<unsigned>(settings.LangId()));
        tree.Create({"HKEY_USERS", ".DEFAULT", "Control Panel", "Desktop", "ResourceLocale"})
            ->SetValue("", REG_SZ, SeedText(lang, settings));
    }
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    StoreLock lock(machineFolder / "registry.lock");
    if (!lock.error().empty())
        return lock.error();
    const fs::path file = machineFolder / "registry";
    std::error_code ec;
    if (fs::exists(file, ec))
        return std::nullopt;  // never replace a store, damaged or not
    if (RegistryStatus s = WriteDurably(file, FormatRegistry(tree, !settings.Is9x())); !s.ok())
        return s.message;
    return std::nullopt;
}

// ---- text for a person ----

namespace {

std::u16string StoredToWide(std::string_view data, const Settings& settings) {
    if (settings.Is9x())
        return NarrowToWide(data, static_cast<UINT>(settings.ansiCp));
    std::u16string wide(data.size() / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                        (static_cast<unsigned char>(data[2 * i + 1]) << 8));
    return wide;
}

}  // namespace

std::string StoredTextToUtf8(std::string_view data, const Settings& settings) {
    std::u16string wide = StoredToWide(data, settings);
    size_t end = wide.find(u'\0');
    if (end != std::u16string::npos)
        wide.resize(end);
    return WideToUtf8(wide);
}

std::vector<std::string> StoredMultiTextToUtf8(std::string_view data, const Settings& settings) {
    std::u16string wide = StoredToWide(data, settings);
    std::vector<std::string> out;
    size_t start = 0;
    while (start < wide.size()) {
        size_t end = wide.find(u'\0', start);
        if (end == start)
            break;  // the empty string ends the list
        if (end == std::u16string::npos)
            end = wide.size();
        out.push_back(WideToUtf8(std::u16string_view(wide).substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

std::string Utf8ToStoredText(std::string_view text, const Settings& settings) {
    std::u16string wide = Utf8ToWide(text);
    if (settings.Is9x())
        return WideToNarrow(wide, static_cast<UINT>(settings.ansiCp)) + '\0';
    wide.push_back(u'\0');
    return WideBytes(wide);
}

}  // namespace layer
