// The short answers of the vendor's servers: a body decoded to text (byte
// order marks, UTF-16), the login answer as Connect reads it (accepted or
// not, the fields "OK[N=...][E=...]", the customer line), a mirror's status
// file, the start-up's "status4.txt", "pm4mac.ver" with the manager version
// compare, and the integers of the INI answers.

#include "FuzzFail.h"
#include "app/startup/StartupChecks.h"
#include "base/TextUtil.h"
#include "engine/http/TextBody.h"
#include "server/IniText.h"
#include "server/LoginAnswer.h"
#include "server/ServerRequests.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace pelorin::base;
using namespace pelorin::engine;
using namespace pelorin::server;
using namespace pelorin::app;

namespace {

[[noreturn]] void Fail(const std::string& what) {
    FuzzFail("fuzz_server_answers", what);
}

std::size_t Characters(const std::string& text) {
    std::size_t n = 0;
    for (char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// What the customer line and the account fields promise whatever the
// server answers: bounded, the refusal in the server's own words, the
// fields as the answer holds them when they are short.
void CheckLogin(const std::string& text) {
    const LoginAnswer login = ReadLoginAnswer(text);
    const std::string ellipsis = "\u2026";
    if (!login.accepted) {
        if (!login.UserName.empty() || !login.UserEmail.empty())
            Fail("a refused login carries an account");
        if (Characters(login.customerLine) > CustomerLineChars)
            Fail("a refusal's customer line passes its limit");
        std::string shown = login.customerLine;
        if (shown != text && shown.ends_with(ellipsis))
            shown.resize(shown.size() - ellipsis.size());
        if (!StartsWith(text, shown))
            Fail("a refusal's customer line is not the server's text");
        return;
    }
    for (const std::string* field : {&login.UserName, &login.UserEmail})
        if (Characters(*field) > DisplayNameChars || field->find(']') != std::string::npos)
            Fail("an account field passes its limit or holds \"]\"");
    if (login.customerLine != "Logged in as " + login.UserName + " (" + login.UserEmail + ")")
        Fail("an accepted login's customer line does not name the account");
    const std::string name = ResponseField("N", text);
    if (Characters(name) <= DisplayNameChars && login.UserName != name)
        Fail("a short account name that is not the answer's");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = DecodeTextBody(bytes);

    for (const char* key : {"N", "E"}) {
        const std::string value = ResponseField(key, text);
        // A field ends at its first "]", and it stands in the answer.
        if (value.find(']') != std::string::npos)
            Fail("a response field holds \"]\"");
        if (!value.empty() &&
            text.find("[" + std::string(key) + "=" + value + "]") == std::string::npos)
            Fail("a response field that is not in the answer");
    }
    CheckLogin(text);
    (void)MirrorIsUp(text);

    // "pm4mac.ver": the dot-less texts compared.
    const std::string theirs = ReplaceAll(text, ".", "");
    const bool offered = UpdateOffered("127", theirs);
    // A version file that could not be fetched arrives as no text at all.
    if (UpdateOffered("127", ""))
        Fail("an update offered without a version");
    if (offered && UpdateOffered(theirs, "127"))
        Fail("the version compare is not a strict order");

    (void)ParseIniInteger(Trim(text));
    return 0;
}
