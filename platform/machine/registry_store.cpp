// The registry store of a machine: the tree kept in one file, written
// durably under a lock shared between processes (flock on registry.lock), read
// through a cache keyed by the file's identity.
#include "platform/machine/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/base/lasting.h"
#include "platform/base/warning.h"
#include "platform/base/win_types.h"
#include "platform/linux/code_pages.h"
#include "platform/linux/unique_fd.h"
#include "platform/machine/autostart_entries.h"
#include "platform/machine/journal.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_settings.h"
#include "platform/machine/private_files.h"
#include "platform/machine/whole_file.h"

namespace layer {

namespace fs = std::filesystem;

namespace {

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
    static layer::Lasting<Cache> cache;
    return *cache;
}

Status Missing(const fs::path& file) {
    return Status::Failure(ERROR_BADDB, "registry store " + file.string() + " is missing");
}

Status CannotRead(const std::string& what, const fs::path& file) {
    Status st = Status::FromErrno(what + " registry store " + file.string());
    return Status::Failure(ERROR_CANTREAD, st.text());
}

// Loads the file (or takes the cached tree when the file has not changed).
// The cache lock is held. *damaged tells a file that is there but does not
// parse from one that is missing or cannot be read.
Result<RegistrySnapshot> LoadLocked(Cache& cache, const fs::path& file, bool* damaged = nullptr) {
    if (damaged)
        *damaged = false;
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT)
            return Missing(file);
        return CannotRead("cannot open", file);
    }
    FileIdentity id;
    if (!IdentifyOpenFile(fd.get(), &id))
        return CannotRead("cannot read", file);
    if (cache.tree && cache.file == file && cache.id == id)
        return cache.tree;
    std::string text(static_cast<size_t>(id.size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n =
            ::pread(fd.get(), text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return CannotRead("cannot read", file);
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    Result<RegistryKey> parsed = ParseRegistry(text);
    if (!parsed) {
        if (damaged)
            *damaged = true;
        return Status::Failure(ERROR_BADDB, "registry store " + file.string() +
                                                " is damaged: " + parsed.status().text());
    }
    auto tree = std::make_shared<const RegistryKey>(std::move(*parsed));
    cache.file = file;
    cache.id = std::move(id);
    cache.tree = tree;
    return RegistrySnapshot(std::move(tree));
}

// A fixed temporary name is enough: writers hold the store's lock, and what a
// killed writer leaves behind is truncated by the next one.
Status WriteDurably(const fs::path& file, std::string_view text) {
    fs::path temporary = file;
    temporary += ".new";
    Status st = WriteFileAtomically(file, text, Durability::kFlushed, temporary);
    return st ? st : Status::Failure(ERROR_CANTWRITE, st.text());
}

// Holds the exclusive lock on registry.lock for its lifetime.
class StoreLock {
  public:
    explicit StoreLock(const fs::path& lockFile)
        : fd_(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode)) {
        if (!fd_) {
            error_ = Status::FromErrno("cannot open " + lockFile.string());
            return;
        }
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = Status::FromErrno("cannot lock " + lockFile.string());
                fd_.Reset();
                return;
            }
        }
    }
    const Status& error() const { return error_; }

  private:
    UniqueFd fd_;  // closing it releases the lock
    Status error_;
};

// ---- the previous generation ----

// What healing did, said once the locks are released (the journal asks for
// the current machine, which may read the store).
struct Healed {
    fs::path kept;  // empty: nothing was healed
    std::string why;
};

fs::path PreviousOf(const fs::path& file) {
    fs::path previous = file;
    previous += ".previous";
    return previous;
}

// A name beside `file` for a damaged store, with the time it was found, that
// no earlier damaged store holds.
fs::path DamagedName(const fs::path& file) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y%m%dT%H%M%SZ", &tm);
    fs::path name = file;
    name += std::string(".damaged-") + date;
    std::error_code ec;
    for (int n = 2; fs::exists(name, ec); ++n) {
        name = file;
        name += std::string(".damaged-") + date + "-" + std::to_string(n);
    }
    return name;
}

// The previous generation's text and tree, or why there is none to use.
Result<std::string> GoodPrevious(const fs::path& file) {
    const fs::path previous = PreviousOf(file);
    std::error_code ec;
    if (!fs::exists(previous, ec))
        return Status::Failure(ERROR_BADDB,
                               "its previous generation " + previous.string() + " is missing");
    Result<std::string> text = ReadWholeFile(previous);
    if (!text)
        return Status::Failure(ERROR_BADDB,
                               "its previous generation " + previous.string() + " cannot be read");
    if (Result<RegistryKey> parsed = ParseRegistry(*text); !parsed)
        return Status::Failure(ERROR_BADDB, "its previous generation " + previous.string() +
                                                " is damaged too: " + parsed.status().text());
    return text;
}

// Puts the previous generation in place of the damaged store `file`, which
// is kept under a dated name. Both locks are held.
Result<RegistrySnapshot> HealLocked(Cache& cache, const fs::path& file, const Status& damage,
                                    Healed* healed) {
    Result<std::string> previous = GoodPrevious(file);
    if (!previous)
        return Status::Failure(ERROR_BADDB, damage.text() + "; " + previous.status().text());
    const fs::path kept = DamagedName(file);
    if (::rename(file.c_str(), kept.c_str()) != 0)
        return Status::FromErrnoAs(ERROR_BADDB, errno,
                                   damage.text() + "; cannot keep it as " + kept.string());
    if (Status written = WriteDurably(file, *previous); !written)
        return written;
    healed->kept = kept;
    healed->why = damage.text();
    return LoadLocked(cache, file);
}

// Loads the store, healing it from its previous generation when it is
// damaged. `locked` says whether the caller holds the store's lock already;
// otherwise it is taken for the heal.
Result<RegistrySnapshot> LoadOrHeal(Cache& cache, const fs::path& machineFolder, bool locked,
                                    Healed* healed) {
    const Machine machine = Machine::At(machineFolder);
    const fs::path file = machine.RegistryFile();
    bool damaged = false;
    Result<RegistrySnapshot> loaded = LoadLocked(cache, file, &damaged);
    if (loaded || !damaged)
        return loaded;
    if (locked)
        return HealLocked(cache, file, loaded.status(), healed);
    StoreLock lock(machine.RegistryLockFile());
    if (!lock.error().ok())
        return loaded;
    // Another process may have healed it meanwhile.
    loaded = LoadLocked(cache, file, &damaged);
    if (loaded || !damaged)
        return loaded;
    return HealLocked(cache, file, loaded.status(), healed);
}

void SayHealed(const Healed& healed) {
    if (healed.kept.empty())
        return;
    Warn(healed.why + "; kept it as " + healed.kept.string() +
         " and loaded its previous generation");
    Journal("registry", {"restored", healed.kept.string(), healed.why});
}

// Keeps the current store, which has just loaded, as the previous
// generation before it is replaced. The store's lock is held.
Status KeepPrevious(const fs::path& file) {
    Result<std::string> text = ReadWholeFile(file);
    if (!text)
        return Status::Failure(ERROR_CANTWRITE, text.status().text());
    fs::path temporary = PreviousOf(file);
    temporary += ".new";
    Status st = WriteFileAtomically(PreviousOf(file), *text, Durability::kFlushed, temporary);
    return st ? st : Status::Failure(ERROR_CANTWRITE, st.text());
}

}  // namespace

// ---- reading and writing a machine's store ----

Result<RegistrySnapshot> ReadRegistry(const fs::path& machineFolder) {
    Cache& cache = TheCache();
    Healed healed;
    std::unique_lock<std::mutex> guard(cache.lock);
    Result<RegistrySnapshot> loaded = LoadOrHeal(cache, machineFolder, false, &healed);
    guard.unlock();
    SayHealed(healed);
    return loaded;
}

namespace {

// The change applied to a copy of `current` and written, the current store
// kept as the previous generation first. Both locks are held. *runChanged
// when the names of the Run keys' values are not what they were.
Status WriteChange(Cache& cache, const fs::path& file, const RegistryKey& current, bool wideText,
                   const std::function<Status(RegistryKey& root, bool* changed)>& change,
                   bool* runChanged) {
    auto next = std::make_shared<RegistryKey>(current);
    bool changed = false;
    if (Status applied = change(*next, &changed); !applied)
        return applied;
    if (!changed)
        return Status::Ok();
    if (Status kept = KeepPrevious(file); !kept)
        return kept;
    if (Status s = WriteDurably(file, FormatRegistry(*next, wideText)); !s)
        return s;
    *runChanged = RunValueNames(current) != RunValueNames(*next);
    // Remember what was written, so the next read needs no parse.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    FileIdentity id;
    if (fd && IdentifyOpenFile(fd.get(), &id)) {
        cache.file = file;
        cache.id = std::move(id);
        cache.tree = std::move(next);
    } else {
        cache.tree.reset();
    }
    return Status::Ok();
}

}  // namespace

Status UpdateRegistry(const fs::path& machineFolder, bool wideText,
                      const std::function<Status(RegistryKey& root, bool* changed)>& change) {
    Healed healed;
    bool runChanged = false;
    Status updated = [&] {
        Cache& cache = TheCache();
        std::lock_guard<std::mutex> guard(cache.lock);
        const fs::path file = Machine::At(machineFolder).RegistryFile();
        StoreLock lock(Machine::At(machineFolder).RegistryLockFile());
        if (!lock.error().ok())
            return Status::Failure(ERROR_CANTWRITE, lock.error().text());
        // Another process may have written since this one last looked.
        Result<RegistrySnapshot> current = LoadOrHeal(cache, machineFolder, true, &healed);
        if (!current)
            return current.status();
        return WriteChange(cache, file, **current, wideText, change, &runChanged);
    }();
    SayHealed(healed);
    // Outside the store's lock: following them reads the store again.
    if (runChanged)
        FollowRunKeys(machineFolder);
    return updated;
}

void ForgetRegistryCache() {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.file.clear();
    cache.id = FileIdentity();
    cache.tree.reset();
}

// ---- a look at the store ----

namespace {

Status StateOf(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec))
        return Status::Failure(ERROR_BADDB, "missing");
    Result<std::string> text = ReadWholeFile(file);
    if (!text)
        return Status::Failure(ERROR_CANTREAD, "cannot be read: " + text.status().text());
    if (Result<RegistryKey> parsed = ParseRegistry(*text); !parsed)
        return Status::Failure(ERROR_BADDB, "damaged: " + parsed.status().text());
    return Status::Ok();
}

}  // namespace

RegistryStoreState CheckRegistryStore(const fs::path& machineFolder) {
    const fs::path file = Machine::At(machineFolder).RegistryFile();
    RegistryStoreState state;
    state.current = StateOf(file);
    state.previous = StateOf(PreviousOf(file));
    const std::string prefix = file.filename().string() + ".damaged-";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(machineFolder, ec))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            state.damagedKept.push_back(entry.path());
    // The dated names sort in time order.
    std::sort(state.damagedKept.begin(), state.damagedKept.end());
    return state;
}

// ---- a fresh system ----

namespace {

// Text as a fresh system's own programs wrote it: UTF-16 on the NT family,
// narrow bytes in the OEM code page on the 9x family; terminator included.
std::string SeedText(std::string_view utf8, const Settings& settings) {
    std::u16string wide = Utf8ToWide(utf8);
    if (settings.Is9x())
        return WideToCodePage(wide, static_cast<uint32_t>(settings.oemCp)) + '\0';
    wide.push_back(u'\0');
    return Utf16LeBytes(wide);
}

}  // namespace

Status WriteFreshRegistry(const fs::path& machineFolder, const Settings& settings) {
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
    StoreLock lock(Machine::At(machineFolder).RegistryLockFile());
    if (!lock.error().ok())
        return lock.error();
    const fs::path file = Machine::At(machineFolder).RegistryFile();
    std::error_code ec;
    if (fs::exists(file, ec))
        return Status::Ok();  // never replace a store, damaged or not
    return WriteDurably(file, FormatRegistry(tree, !settings.Is9x()));
}

}  // namespace layer
