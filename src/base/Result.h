#pragma once

#include <optional>
#include <string>
#include <utility>

namespace pelorin::base {

// What kind of failure an error is. Callers branch on the code, never on the
// words: the message is for the log and the user.
enum class ErrorCode {
    Other,       // no kind of its own
    Network,     // no server answered: name lookup, connect, TLS, a time-out or stall
    Transport,   // a server answered but the transfer broke off or was refused
    HttpStatus,  // a server answered with an error status (see Failure::httpStatus)
    TooLarge,    // an answer or an entry past its cap
    Checksum,    // bytes that do not match their announced digest
    UnsafeEntry, // a name or link that would leave its folder
    Format,      // a file or answer that is not what it claims to be
    Disk,        // reading or writing the local file system failed
    Cancelled,   // the user (or the program's end) stopped it
    Refused,     // the other side said no: a refused key, a bad signature
    Unavailable, // a service of the system that is not there (a credential store)
};

// How a connection failed when no server answered (ErrorCode::Network).
enum class ConnectionFault { None, Refused, HostNotFound, TimedOut, Tls, Reset };

// Why an operation failed.
struct Failure {
    ErrorCode code = ErrorCode::Other;
    std::string message;
    long httpStatus = 0; // HttpStatus: the status the server answered with
    // The same request may well succeed when made again: a broken-off
    // connection, a stall, a busy server.
    bool transient = false;
    ConnectionFault fault = ConnectionFault::None; // Network: which way the line failed
};

template <class T> class Result;

// Success, or the failure that kept it from happening.
template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default; // success
    Result(Failure failure) : failure_(std::move(failure)) {}

    // A failure without a kind of its own.
    [[nodiscard]] static Result Error(std::string message) {
        return Failure{ErrorCode::Other, std::move(message)};
    }
    [[nodiscard]] static Result Fail(ErrorCode code, std::string message) {
        return Failure{code, std::move(message)};
    }

    [[nodiscard]] bool ok() const { return !failure_.has_value(); }
    // Empty for success.
    [[nodiscard]] const std::string& message() const {
        static const std::string none;
        return failure_ ? failure_->message : none;
    }
    // Only for a failed result.
    [[nodiscard]] ErrorCode code() const { return failure_ ? failure_->code : ErrorCode::Other; }
    [[nodiscard]] const Failure& failure() const { return *failure_; }

  private:
    std::optional<Failure> failure_;
};

using Status = Result<void>;

// A value, or the failure that kept it from being made.
template <class T> class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : failure_(std::move(failure)) {}
    // From a failed status (a success carries no value to take).
    Result(const Status& failed) : failure_(failed.ok() ? Failure{} : failed.failure()) {}

    [[nodiscard]] static Result Fail(ErrorCode code, std::string message) {
        return Failure{code, std::move(message)};
    }

    [[nodiscard]] bool ok() const { return value_.has_value(); }
    [[nodiscard]] const T& value() const& { return *value_; }
    [[nodiscard]] T& value() & { return *value_; }
    [[nodiscard]] T&& value() && { return std::move(*value_); }
    [[nodiscard]] const std::string& message() const { return failure_.message; }
    [[nodiscard]] ErrorCode code() const { return failure_.code; }
    [[nodiscard]] const Failure& failure() const { return failure_; }
    // The failure alone, for a caller that returns a status.
    [[nodiscard]] Status status() const { return ok() ? Status() : Status(failure_); }

  private:
    std::optional<T> value_;
    Failure failure_;
};

} // namespace pelorin::base
