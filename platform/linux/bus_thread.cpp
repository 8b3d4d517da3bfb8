// The bus thread (see bus_thread.h): a detached thread that turns its own
// GMainContext for the life of the process. It sleeps in poll when nothing
// arrives: no timer of ours runs on it.
#include "platform/linux/bus_thread.h"

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/base/win_errors.h"
#include "platform/base/win_types.h"
#include "platform/linux/service_loop.h"

namespace layer {

namespace {

std::thread::id busThreadId;

gboolean RunTask(gpointer data) {
    auto* task = static_cast<BusThread::Task*>(data);
    (*task)();
    return G_SOURCE_REMOVE;
}

void DeleteTask(gpointer data) {
    delete static_cast<BusThread::Task*>(data);
}

}  // namespace

BusThread* BusThread::Get() {
    static std::once_flag once;
    static BusThread* bus = nullptr;  // its thread outlives static destructors
    std::call_once(once, [] {
        GMainContext* context = g_main_context_new();
        auto* made = new BusThread(context);
        std::promise<void> started;
        try {
            std::thread([made, &started] {
                busThreadId = std::this_thread::get_id();
                g_main_context_push_thread_default(made->context_);
                started.set_value();
                while (true)
                    g_main_context_iteration(made->context_, TRUE);
            }).detach();
        } catch (const std::system_error& e) {
            JournalServiceFailure("cannot start the layer's bus thread",
                                  Status::FromErrno(e.code().value(), e.what()));
            delete made;
            g_main_context_unref(context);
            return;
        }
        // Its id must be known before anyone asks OnBusThread.
        started.get_future().wait();
        bus = made;
    });
    return bus;
}

bool BusThread::OnBusThread() const {
    return std::this_thread::get_id() == busThreadId;
}

void BusThread::Post(Task task) {
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, RunTask, new Task(std::move(task)),
                               DeleteTask);
}

void BusThread::RunAndWait(const Task& task) {
    if (OnBusThread()) {
        task();
        return;
    }
    std::promise<void> done;
    Post([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

Result<GDBusConnection*> OpenBus(BusKind kind) {
    // Without an address GLib would try to launch a bus of its own (X11
    // autolaunch): a program must not start daemons behind the user's back.
    if (kind == BusKind::kSession && !g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
        const char* runtime = g_getenv("XDG_RUNTIME_DIR");
        std::string bus = runtime ? std::string(runtime) + "/bus" : std::string();
        if (bus.empty() || !g_file_test(bus.c_str(), G_FILE_TEST_EXISTS))
            return Status::Failure(ERROR_GEN_FAILURE,
                                   "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    }
    GError* error = nullptr;
    GBusType type = kind == BusKind::kSession ? G_BUS_TYPE_SESSION : G_BUS_TYPE_SYSTEM;
    const char* what = kind == BusKind::kSession ? "the session bus" : "the system bus";
    gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
    if (!address) {
        Status failure = Status::Failure(
            ERROR_GEN_FAILURE, std::string("no address for ") + what + ": " + error->message);
        g_error_free(error);
        return failure;
    }
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!connection) {
        Status failure = Status::Failure(
            ERROR_GEN_FAILURE, std::string("cannot connect to ") + what + ": " + error->message);
        g_error_free(error);
        return failure;
    }
    return connection;
}

}  // namespace layer
