// The layer's one error type. Every layer function that can fail returns a
// Status (or a Result<T> carrying a value); both are [[nodiscard]], so a
// failure is handled or passed on, never dropped by accident.
//
// A failure carries the platform's error code (what GetLastError answers the
// program), the errno it came from when there was one, and a text for people
// ("cannot open /x/registry: Permission denied").
//
//     Status s = WriteFileAtomically(file, text, Durability::kFlushed);
//     if (!s) return s.WithContext("settings");
//
//     Result<std::string> text = ReadWholeFile(file);
//     if (!text) { SetLastError(text.status().code()); return FALSE; }
//     Use(*text);
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace layer {

// The one mapping from errno to the platform's error codes. A missing name is
// ERROR_FILE_NOT_FOUND here; file calls that must tell a missing folder from a
// missing file decide that themselves.
uint32_t ErrorCodeFromErrno(int err);

class [[nodiscard]] Status {
  public:
    // Success.
    Status() = default;
    static Status Ok() { return Status(); }
    // A failure with the platform's error code and a text (code 0 becomes
    // ERROR_GEN_FAILURE, so a failure never reads as success).
    static Status Failure(uint32_t code, std::string text);
    // A failure from an errno value: "what: strerror(err)".
    static Status FromErrno(int err, const std::string& what);
    // The same from the current errno.
    static Status FromErrno(const std::string& what);
    // The same answered to the program as `code` (where a call's own rule,
    // not the one mapping, says which code its failure is).
    static Status FromErrnoAs(uint32_t code, int err, const std::string& what);

    bool ok() const { return code_ == 0; }
    explicit operator bool() const { return ok(); }
    uint32_t code() const { return code_; }
    int errnoValue() const { return errno_; }
    const std::string& text() const { return text_; }

    // The same failure with "context: " before its text; success stays success.
    Status WithContext(const std::string& context) const;
    // Marks a failure as seen on purpose (best-effort work whose failure
    // changes nothing for the caller).
    void Ignore() const {}

  private:
    uint32_t code_ = 0;
    int errno_ = 0;
    std::string text_;
};

template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::move(value)) {}  // NOLINT: a value is a success
    Result(Status failure) : v_(std::move(failure)) {
        if (std::get<Status>(v_).ok())
            v_ = Status::Failure(0, "no value");
    }

    bool ok() const { return std::holds_alternative<T>(v_); }
    explicit operator bool() const { return ok(); }
    // The failure; Status::Ok() for a value.
    Status status() const { return ok() ? Status::Ok() : std::get<Status>(v_); }

    T& value() & { return std::get<T>(v_); }
    const T& value() const& { return std::get<T>(v_); }
    T&& value() && { return std::get<T>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T value_or(T other) const { return ok() ? value() : std::move(other); }

  private:
    std::variant<T, Status> v_;
};

}  // namespace layer
