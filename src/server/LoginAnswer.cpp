/*
 * Turns the raw login answer into the record Connect reads: a refusal returns early with only
 * customerLine filled, while an accepted answer has its name and e-mail shortened before
 * customerLine quotes them.
 */
#include "server/LoginAnswer.h"

#include "base/TextUtil.h"
#include "server/ServerRequests.h"

namespace pelorin::server {

LoginAnswer ReadLoginAnswer(std::string_view answer) {
    LoginAnswer login;
    login.accepted = LoginAccepted(answer);
    if (!login.accepted) {
        login.customerLine = base::Shortened(answer, CustomerLineChars);
        return login;
    }
    login.UserName = base::Shortened(ResponseField("N", answer));
    login.UserEmail = base::Shortened(ResponseField("E", answer));
    login.customerLine = "Logged in as " + login.UserName + " (" + login.UserEmail + ")";
    return login;
}

} // namespace pelorin::server
