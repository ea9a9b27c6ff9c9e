#pragma once

#include <string>
#include <string_view>

// The standard reason phrase of an HTTP status code (RFC 9110, section 15);
// empty for a code without one in our table.
[[nodiscard]] std::string_view HttpReasonPhrase(long status);

// How the user is told that a server answered with an error status: "The
// server answered 500 (Internal Server Error)", or without the phrase for a
// code we do not know. The body of such an answer is never shown: it is an
// error page made for a browser.
[[nodiscard]] std::string HttpStatusText(long status);

// The outcome of one text request: the answer's text, or why there is none.
// Whether the connection itself failed or a server answered with an error is
// kept apart, so that only the former sends the user to check the line.
struct TextAnswer {
    enum class Outcome {
        Answered,         // a 2xx answer; text holds its body
        HttpError,        // the server answered, with another status
        ConnectionFailed, // name lookup, connect, TLS or time-out: no server was reached
        Failed,           // anything else: the size cap, a refused redirect, a cancel
    };

    Outcome outcome = Outcome::Failed;
    long status = 0;   // the HTTP status, when a server answered
    std::string text;  // the decoded body of an Answered request
    std::string error; // the transport's reason for ConnectionFailed and Failed

    [[nodiscard]] bool ok() const { return outcome == Outcome::Answered; }
    [[nodiscard]] bool connectionFailed() const { return outcome == Outcome::ConnectionFailed; }
    // What went wrong, in the user's words; empty for an answered request.
    [[nodiscard]] std::string failure() const;
};
