/*
 * Turns an HTTP status into a message and a failure value. HttpStatusFailure takes its message
 * from HttpStatusText, which looks the phrase up with HttpReasonPhrase. The phrase table and the
 * retry rule are independent: 599 has no phrase but is still transient.
 */
#include "engine/http/TextAnswer.h"

#include "engine/http/RetryWorthy.h"

#include <array>
#include <utility>

namespace pelorin::engine {

std::string_view HttpReasonPhrase(long status) {
    // The array's size is written out, so a new entry needs the count raised as well or the code
    // does not compile. The phrases are string literals, so the returned view stays valid after
    // the call.
    static constexpr std::array<std::pair<long, std::string_view>, 33> phrases{{
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {421, "Misdirected Request"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {511, "Network Authentication Required"},
    }};
    for (const auto& [code, phrase] : phrases)
        if (code == status)
            return phrase;
    return {};
}

std::string HttpStatusText(long status) {
    std::string text = "The server answered " + std::to_string(status);
    // Without a phrase the brackets are left out too: 599 gives "The server answered 599".
    if (const std::string_view phrase = HttpReasonPhrase(status); !phrase.empty())
        text += " (" + std::string(phrase) + ")";
    return text;
}

// The status is kept as a number beside the message. 503 gives "The server answered 503 (Service
// Unavailable)" with transient set; 404 gives its own text with transient false.
base::Failure HttpStatusFailure(long status) {
    base::Failure failure{base::ErrorCode::HttpStatus, HttpStatusText(status), status};
    failure.transient = RetryWorthy(status);
    return failure;
}

} // namespace pelorin::engine
