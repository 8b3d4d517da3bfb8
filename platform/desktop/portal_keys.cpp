// Keys through the RemoteDesktop portal (see portal_keys.h): one session per
// machine a process uses, driven on the bus thread by the portal's Request
// and Session signals.
#include "platform/desktop/portal_keys.h"

#include <gio/gio.h>

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/base/lasting.h"
#include "platform/base/warning.h"
#include "platform/linux/bus_thread.h"
#include "platform/machine/journal.h"
#include "platform/machine/whole_file.h"

namespace layer {

namespace {

namespace fs = std::filesystem;

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kRemoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";
constexpr char kRequest[] = "org.freedesktop.portal.Request";
constexpr char kSession[] = "org.freedesktop.portal.Session";
constexpr guint32 kKeyboardDevice = 1;
constexpr guint32 kPersistUntilRevoked = 2;
// The first portal version whose sessions can persist.
constexpr unsigned kPersistingVersion = 2;
// A key that waited longer than this for the session is not played late.
constexpr uint64_t kStaleKeyUs = 2'000'000;
// Keys kept while the session starts; a flood beyond is dropped.
constexpr size_t kMostWaitingKeys = 32;

std::string ErrorText(GError* error) {
    if (!error)
        return "no answer";
    gchar* remote = g_dbus_error_get_remote_error(error);
    std::string text = error->message;
    if (remote) {
        // The message already names the error; strip GDBus's prefix.
        g_dbus_error_strip_remote_error(error);
        text = error->message;
        g_free(remote);
    }
    return text;
}

// a{sv} from name/value pairs already made into variants.
GVariant* Options(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& [name, value] : entries) {
        if (value)
            g_variant_builder_add(&builder, "{sv}", name, value);
    }
    return g_variant_builder_end(&builder);
}

// An asynchronous call's answer, to a std::function.
using Answer = std::function<void(GVariant* reply, GError* error)>;

void OnCallDone(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    (*answer)(reply, error);
    if (reply)
        g_variant_unref(reply);
    if (error)
        g_error_free(error);
}

void Call(GDBusConnection* connection, const char* path, const char* interface, const char* method,
          GVariant* parameters, Answer answer) {
    g_dbus_connection_call(connection, kPortal, path, interface, method, parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, OnCallDone,
                           new Answer(std::move(answer)));
}

struct WaitingKey {
    uint32_t keySym;
    bool press;
    uint64_t at;
    std::function<void()> instead;
};

// One machine's portal session. Lives for the process, so that late
// answers always find it; touched on the bus thread only.
class PortalSession {
  public:
    explicit PortalSession(fs::path folder) : folder_(std::move(folder)) {}

    void Send(uint32_t keySym, bool press, std::function<void()> instead) {
        switch (state_) {
            case State::kGivenUp:
                instead();
                return;
            case State::kStarted:
                Notify(keySym, press);
                return;
            case State::kIdle:
            case State::kStarting:
                if (waiting_.size() < kMostWaitingKeys)
                    waiting_.push_back({keySym, press, MonotonicMicros(), std::move(instead)});
                if (state_ == State::kIdle)
                    Begin();
                return;
        }
    }

  private:
    enum class State { kIdle, kStarting, kStarted, kGivenUp };
    using Response = std::function<void(guint32 code, GVariant* results)>;

    void Begin() {
        state_ = State::kStarting;
        if (!connection_ || g_dbus_connection_is_closed(connection_)) {
            if (connection_)
                g_object_unref(connection_);
            connection_ = nullptr;
            Result<GDBusConnection*> bus = OpenBus(BusKind::kSession);
            if (!bus) {
                GiveUp(false, "", bus.status().text());
                return;
            }
            connection_ = *bus;
        }
        Call(connection_, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", kRemoteDesktop, "version"), [this](GVariant* reply, GError* e) {
                 if (!reply) {
                     GiveUp(false, "",
                            "the desktop offers no RemoteDesktop portal: " + ErrorText(e));
                     return;
                 }
                 GVariant* value = nullptr;
                 g_variant_get(reply, "(v)", &value);
                 version_ = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)
                                ? g_variant_get_uint32(value)
                                : 1;
                 g_variant_unref(value);
                 CreateSession();
             });
    }

    void CreateSession() {
        std::string token = NextToken();
        Ask("CreateSession", token,
            g_variant_new(
                "(@a{sv})",
                Options({{"handle_token", g_variant_new_string(token.c_str())},
                         {"session_handle_token", g_variant_new_string(NextToken().c_str())}})),
            [this](guint32, GVariant* results) {
                const gchar* handle = nullptr;
                if (!g_variant_lookup(results, "session_handle", "&s", &handle) ||
                    !g_variant_is_object_path(handle)) {
                    GiveUp(false, "", "the portal's CreateSession gave no session");
                    return;
                }
                session_ = handle;
                WatchSession();
                SelectDevices();
            });
    }

    void SelectDevices() {
        std::string token = NextToken();
        GVariant* persist = nullptr;
        GVariant* restore = nullptr;
        if (version_ >= kPersistingVersion) {
            persist = g_variant_new_uint32(kPersistUntilRevoked);
            Result<std::string> stored = ReadWholeFile(PortalTokenFile(folder_));
            if (stored && !stored->empty())
                restore = g_variant_new_string(stored->c_str());
        }
        Ask("SelectDevices", token,
            g_variant_new("(o@a{sv})", session_.c_str(),
                          Options({{"handle_token", g_variant_new_string(token.c_str())},
                                   {"types", g_variant_new_uint32(kKeyboardDevice)},
                                   {"persist_mode", persist},
                                   {"restore_token", restore}})),
            [this](guint32, GVariant*) { Start(); });
    }

    void Start() {
        std::string token = NextToken();
        Ask("Start", token,
            g_variant_new("(os@a{sv})", session_.c_str(), "",
                          Options({{"handle_token", g_variant_new_string(token.c_str())}})),
            [this](guint32, GVariant* results) {
                guint32 devices = 0;
                g_variant_lookup(results, "devices", "u", &devices);
                if (!(devices & kKeyboardDevice)) {
                    GiveUp(true, "Start", "the keyboard was not granted");
                    return;
                }
                if (version_ >= kPersistingVersion)
                    KeepRestoreToken(results);
                state_ = State::kStarted;
                Journal("portal", {"started", session_});
                PlayWaitingKeys();
            });
    }

    // Calls `method` of the portal and hands its Response to `answer` when
    // the code is 0; any other code is a refusal, said once.
    void Ask(const char* method, const std::string& token, GVariant* parameters, Response answer) {
        std::string sender = g_dbus_connection_get_unique_name(connection_) + 1;  // no ':'
        for (char& c : sender) {
            if (c == '.')
                c = '_';
        }
        std::string path = std::string(kPortalPath) + "/request/" + sender + "/" + token;
        struct Pending {
            PortalSession* self;
            std::string method;
            Response answer;
            guint subscription = 0;
        };
        auto* pending = new Pending{this, method, std::move(answer)};
        // Subscribed before the call, so that a quick Response is not missed.
        pending->subscription = g_dbus_connection_signal_subscribe(
            connection_, kPortal, kRequest, "Response", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* parameters, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                g_dbus_connection_signal_unsubscribe(connection, p->subscription);
                std::unique_ptr<Pending> done(p);
                if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
                    return;
                guint32 code = 2;
                GVariant* results = nullptr;
                g_variant_get(parameters, "(u@a{sv})", &code, &results);
                // An answer after the program gave up changes nothing.
                if (p->self->state_ == State::kStarting) {
                    if (code == 0)
                        p->answer(code, results);
                    else
                        p->self->GiveUp(
                            true, p->method,
                            code == 1 ? "the person said no" : "the desktop ended the request");
                }
                g_variant_unref(results);
            },
            pending, nullptr);
        Call(connection_, kPortalPath, kRemoteDesktop, method, parameters,
             [this, pending](GVariant* reply, GError* error) {
                 if (reply)
                     return;  // the Response follows
                 g_dbus_connection_signal_unsubscribe(connection_, pending->subscription);
                 std::string what = pending->method;
                 delete pending;
                 GiveUp(false, "", "the portal's " + what + " failed: " + ErrorText(error));
             });
    }

    void WatchSession() {
        closedWatch_ = g_dbus_connection_signal_subscribe(
            connection_, kPortal, kSession, "Closed", session_.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer data) { static_cast<PortalSession*>(data)->Closed(); },
            this, nullptr);
    }

    // The desktop ended the session: the next key starts a new one.
    void Closed() {
        g_dbus_connection_signal_unsubscribe(connection_, closedWatch_);
        closedWatch_ = 0;
        if (state_ == State::kStarting) {
            // Closed before it started: the desktop said no without a word.
            GiveUp(true, "Start", "the desktop closed the session");
            return;
        }
        Journal("portal", {"closed", session_});
        session_.clear();
        state_ = State::kIdle;
    }

    void KeepRestoreToken(GVariant* results) {
        const gchar* token = nullptr;
        fs::path file = PortalTokenFile(folder_);
        std::error_code ec;
        if (!g_variant_lookup(results, "restore_token", "&s", &token) || !*token) {
            // Tokens are used once: an old one would only be refused.
            fs::remove(file, ec);
            return;
        }
        Status written = WriteFileAtomically(file, token, Durability::kFlushed);
        if (!written)
            Journal("portal", {"token", "not kept", written.text()});
    }

    void PlayWaitingKeys() {
        uint64_t now = MonotonicMicros();
        std::deque<WaitingKey> keys;
        keys.swap(waiting_);
        for (const WaitingKey& key : keys) {
            if (now - key.at <= kStaleKeyUs)
                Notify(key.keySym, key.press);
        }
    }

    // One key at a time, each after the portal took the one before: the
    // front end handles calls on several threads, and a release that
    // overtook its press would leave the key held down.
    void Notify(uint32_t keySym, bool press) {
        outgoing_.push_back({keySym, press});
        if (!sending_)
            SendNext();
    }

    void SendNext() {
        if (outgoing_.empty() || session_.empty()) {
            sending_ = false;
            outgoing_.clear();
            return;
        }
        sending_ = true;
        // Named copies, not a structured binding: older compilers cannot
        // capture those in the lambda below.
        const auto keySym = outgoing_.front().first;
        const bool press = outgoing_.front().second;
        outgoing_.pop_front();
        Call(connection_, kPortalPath, kRemoteDesktop, "NotifyKeyboardKeysym",
             g_variant_new("(o@a{sv}iu)", session_.c_str(), Options({}),
                           static_cast<gint32>(keySym), press ? 1u : 0u),
             [this, keySym](GVariant* reply, GError* error) {
                 if (!reply) {
                     char sym[16];
                     std::snprintf(sym, sizeof sym, "0x%x", keySym);
                     Journal("portal", {"lost", sym, ErrorText(error)});
                 }
                 SendNext();
             });
    }

    // No more keys through the portal for this process: said once, and the
    // keys that waited go where their callers said.
    void GiveUp(bool refused, const std::string& step, const std::string& why) {
        if (state_ == State::kGivenUp)
            return;
        state_ = State::kGivenUp;
        if (closedWatch_) {  // the portal closes a refused session: nothing to say
            g_dbus_connection_signal_unsubscribe(connection_, closedWatch_);
            closedWatch_ = 0;
        }
        if (refused) {
            Journal("portal", {"refused", step, why});
            Warn("the desktop did not allow keys through its RemoteDesktop portal (" + step + ": " +
                 why +
                 "); the remote's keys go to the journal until the program restarts. Or "
                 "give the uinput device write access (the package's udev rule).");
        } else {
            Journal("portal", {"unavailable", why});
            Warn("keys cannot go through the desktop's RemoteDesktop portal: " + why +
                 "; the remote's keys go to the journal.");
        }
        std::deque<WaitingKey> keys;
        keys.swap(waiting_);
        for (WaitingKey& key : keys)
            key.instead();
    }

    std::string NextToken() { return "kestrand" + std::to_string(++tokens_); }

    fs::path folder_;
    State state_ = State::kIdle;
    GDBusConnection* connection_ = nullptr;
    unsigned version_ = 1;
    std::string session_;
    guint closedWatch_ = 0;
    unsigned tokens_ = 0;
    std::deque<WaitingKey> waiting_;
    std::deque<std::pair<uint32_t, bool>> outgoing_;
    bool sending_ = false;
};

// The sessions by machine folder; never freed (answers may still come).
std::map<std::string, PortalSession*>& Sessions() {
    static layer::Lasting<std::map<std::string, PortalSession*>> sessions;
    return *sessions;
}

}  // namespace

unsigned RemoteDesktopPortalVersion(int timeoutMs) {
    Result<GDBusConnection*> bus = OpenBus(BusKind::kSession);
    if (!bus)
        return 0;
    GVariant* reply = g_dbus_connection_call_sync(
        *bus, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kRemoteDesktop, "version"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, nullptr);
    unsigned version = 0;
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        version =
            g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 1;
        g_variant_unref(value);
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(*bus, nullptr, nullptr);
    g_object_unref(*bus);
    return version;
}

fs::path PortalTokenFile(const fs::path& machineFolder) {
    return machineFolder / "portal-token";
}

void SendThroughPortal(const fs::path& machineFolder, uint32_t keySym, bool press,
                       std::function<void()> instead) {
    BusThread* bus = BusThread::Get();
    if (!bus) {
        instead();
        return;
    }
    bus->Post([folder = machineFolder, keySym, press, instead = std::move(instead)]() mutable {
        PortalSession*& session = Sessions()[folder.string()];
        if (!session)
            session = new PortalSession(folder);
        session->Send(keySym, press, std::move(instead));
    });
}

}  // namespace layer
