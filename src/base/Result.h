#pragma once

#include <optional>
#include <string>
#include <utility>

// The outcome of a fallible operation: success, or an error with a message
// that says what failed and why. Shaped like the package format's status: the
// caller turns the message into the news the user sees at the one place that
// reports it.
class [[nodiscard]] Status {
  public:
    Status() = default; // success
    [[nodiscard]] static Status Error(std::string message) {
        Status s;
        s.failed_ = true;
        s.message_ = std::move(message);
        return s;
    }

    [[nodiscard]] bool ok() const { return !failed_; }
    [[nodiscard]] const std::string& message() const { return message_; }

  private:
    bool failed_ = false;
    std::string message_;
};

// A value, or the error that kept it from being made.
template <class T> class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    Result(Status error) : error_(std::move(error)) {}

    [[nodiscard]] bool ok() const { return value_.has_value(); }
    [[nodiscard]] const T& value() const& { return *value_; }
    [[nodiscard]] T& value() & { return *value_; }
    [[nodiscard]] T&& value() && { return std::move(*value_); }
    [[nodiscard]] const std::string& message() const { return error_.message(); }
    [[nodiscard]] const Status& status() const { return error_; }

  private:
    std::optional<T> value_;
    Status error_;
};
