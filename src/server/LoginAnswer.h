#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelorin::server {

// How many characters of a refusal the customer line shows: the server's own
// words, but not megabytes of them.
inline constexpr std::size_t CustomerLineChars = 300;

// What the account server's answer to the login (command 1) means for
// Connect: accepted only with "OK" at its very first character; the account
// holder's name and e-mail are its response fields N and E.
struct LoginAnswer {
    bool accepted = false;
    std::string UserName;  // field N, shortened; empty unless accepted
    std::string UserEmail; // field E, shortened; empty unless accepted
    // What the customer line shows: "Logged in as NAME (E-MAIL)", or the
    // refusal as the server wrote it, shortened to CustomerLineChars.
    std::string customerLine;
};

[[nodiscard]] LoginAnswer ReadLoginAnswer(std::string_view answer);

} // namespace pelorin::server
