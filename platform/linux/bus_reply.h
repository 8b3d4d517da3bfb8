// The one answer to a D-Bus method call, apart from the connection it came
// on, so that the objects that answer can be driven without a bus (tests and
// fuzz targets). A reply let go of without an answer answers with an error:
// no caller waits for ever on a call the object forgot.
//
// Tested through panel_menu_test.cpp.
#pragma once

#include <memory>
#include <string>

typedef struct _GVariant GVariant;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;

namespace layer {

class BusReply {
  public:
    virtual ~BusReply() = default;
    // `value`: the out-arguments as a tuple (a floating reference is taken),
    // or null for none.
    virtual void Return(GVariant* value) = 0;
    virtual void Fail(const std::string& errorName, const std::string& message) = 0;
};

using BusReplyPtr = std::unique_ptr<BusReply>;

// The answer to a call GDBus delivered.
BusReplyPtr InvocationReply(GDBusMethodInvocation* call);

// The text of an InvalidArgs error: what `method` takes and what it got.
std::string WrongArguments(const std::string& method, const char* signature, GVariant* args);

// `text` as a bus string may carry it: GVariant takes only UTF-8, so text
// that is not becomes "?".
std::string BusText(const std::string& text);

inline constexpr const char* kUnknownMethodError = "org.freedesktop.DBus.Error.UnknownMethod";
inline constexpr const char* kInvalidArgsError = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr const char* kFailedError = "org.freedesktop.DBus.Error.Failed";

}  // namespace layer
