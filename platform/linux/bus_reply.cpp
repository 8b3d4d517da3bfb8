// Answers to GDBus method calls (see bus_reply.h).
#include "platform/linux/bus_reply.h"

#include <gio/gio.h>

namespace layer {

namespace {

// Holds the GDBus invocation until its one answer; call_ is null from then on.
class Invocation : public BusReply {
  public:
    explicit Invocation(GDBusMethodInvocation* call) : call_(call) {}
    // A reply dropped unanswered sends Failed, so the caller is not left waiting.
    ~Invocation() override {
        if (call_)
            Fail(kFailedError, "the call was dropped unanswered");
    }
    // After an answer was already sent, a floating value is sunk and released so it does not leak.
    void Return(GVariant* value) override {
        if (GDBusMethodInvocation* call = Take())
            g_dbus_method_invocation_return_value(call, value);
        else if (value)
            g_variant_unref(g_variant_ref_sink(value));
    }
    void Fail(const std::string& errorName, const std::string& message) override {
        if (GDBusMethodInvocation* call = Take())
            g_dbus_method_invocation_return_dbus_error(call, errorName.c_str(), message.c_str());
    }

  private:
    // GDBus frees the invocation with its answer: it is answered once.
    GDBusMethodInvocation* Take() {
        // Clearing call_ turns a second answer and the destructor's Fail into no-ops.
        GDBusMethodInvocation* call = call_;
        call_ = nullptr;
        return call;
    }
    GDBusMethodInvocation* call_;
};

}  // namespace

std::string BusText(const std::string& text) {
    // Invalid UTF-8, such as a lone 0xFF byte, becomes "?".
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ? text : "?";
}

// With method "Foo", signature "(s)" and an (i) tuple: "Foo takes (s), not (i)"; null args count
// as "()".
std::string WrongArguments(const std::string& method, const char* signature, GVariant* args) {
    std::string text = method;
    text.append(" takes ").append(signature).append(", not ");
    text.append(args ? g_variant_get_type_string(args) : "()");
    return text;
}

BusReplyPtr InvocationReply(GDBusMethodInvocation* call) {
    return std::make_unique<Invocation>(call);
}

}  // namespace layer
