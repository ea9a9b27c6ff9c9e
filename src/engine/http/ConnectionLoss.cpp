#include "engine/http/ConnectionLoss.h"

namespace pelorin::engine {

bool IsConnectionLoss(const base::Failure& failure) {
    // The fault is what says the line failed; a failure without one
    // (one made up above the HTTP client) is not taken for a lost line.
    if (failure.code != base::ErrorCode::Network || failure.fault == base::ConnectionFault::None)
        return false;
    // Only a handshake broken off is worth another try; a refused
    // certificate is not.
    return failure.fault != base::ConnectionFault::Tls || failure.transient;
}

std::string ConnectionFaultWords(base::ConnectionFault fault) {
    switch (fault) {
    case base::ConnectionFault::Refused:
        return "connection refused";
    case base::ConnectionFault::HostNotFound:
        return "host not found";
    case base::ConnectionFault::TimedOut:
        return "timed out";
    case base::ConnectionFault::Tls:
        return "TLS failure";
    case base::ConnectionFault::Reset:
        return "connection reset";
    case base::ConnectionFault::None:
        break;
    }
    return {};
}

std::string ServerUnreachableText(const base::Failure& failure) {
    const std::string words = ConnectionFaultWords(failure.fault);
    return "The vendor's server could not be reached" +
           (words.empty() ? std::string() : " (" + words + ")");
}

} // namespace pelorin::engine
