// A context timer fires once, on the context it was started on and never on
// GLib's global one; started anew it fires the newer callback only; a
// callback may start its own timer again; a stopped timer does not run.
#include "platform/linux/context_timer.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Turns `context` until `done` or a guard of 20 s on the same context, so a
// timer that never fires fails the test instead of hanging it.
template <typename Done>
bool TurnUntil(GMainContext* context, Done done) {
    bool late = false;
    GSource* guard = g_timeout_source_new(20000);
    g_source_set_callback(
        guard,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &late, nullptr);
    g_source_attach(guard, context);
    while (!done() && !late)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(guard);
    g_source_unref(guard);
    return done();
}

TEST(ContextTimer, FiresOnceOnItsOwnContext) {
    GMainContext* context = g_main_context_new();
    layer::ContextTimer timer;
    int fired = 0;
    timer.Start(context, 10, [&] { ++fired; });
    EXPECT_TRUE(timer.Running());
    g_usleep(20000);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(fired, 0);  // not on the global context

    EXPECT_TRUE(TurnUntil(context, [&] { return fired > 0; }));
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer.Running());

    timer.Start(context, 60000, [&] { fired += 10; });
    timer.Start(context, 10, [&] { fired += 100; });
    EXPECT_TRUE(TurnUntil(context, [&] { return fired > 1; }));
    EXPECT_EQ(fired, 101);

    timer.Start(context, 60000, [&] { fired += 1000; });
    timer.Stop();
    EXPECT_FALSE(timer.Running());
    timer.Stop();  // harmless again
    g_main_context_unref(context);
    EXPECT_EQ(fired, 101);
}

TEST(ContextTimer, ACallbackMayStartItsTimerAgain) {
    GMainContext* context = g_main_context_new();
    {
        layer::ContextTimer timer;
        int fired = 0;
        std::function<void()> again = [&] {
            if (++fired < 3)
                timer.Start(context, 1, again);
        };
        timer.Start(context, 1, again);
        EXPECT_TRUE(TurnUntil(context, [&] { return fired == 3; }));
        EXPECT_FALSE(timer.Running());
    }
    g_main_context_unref(context);
}

}  // namespace
