// The short answers of the vendor's servers: a body decoded to text (byte
// order marks, UTF-16), the login answer's fields "OK[N=...][E=...]", a
// mirror's status file, the start-up's "status4.txt", "pm4mac.ver" with the
// manager version compare, and the integers of the INI answers.

#include "FuzzFail.h"
#include "app/startup/StartupChecks.h"
#include "base/TextUtil.h"
#include "engine/http/TextBody.h"
#include "server/IniText.h"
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
    if (LoginAccepted(text) != StartsWith(text, "OK"))
        Fail("a login answer accepted without OK at its start");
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
