/*
 * Answers one account request from the files in the content folder, with COM choosing the answer.
 * The login (COM=1) is answered first, then unknown commands are turned away, and only an active
 * account gets past that point. COM=3, 10 and 11 return a text with its placeholders filled in,
 * while COM=13 returns a redirect to a mirror. No state is kept between requests.
 */
#include "AccountScript.h"

#include "ContentFolder.h"
#include "base/TextUtil.h"
#include "server/IniText.h"

using namespace pelorin::base;
using namespace pelorin::server;

namespace devserver {

namespace fs = std::filesystem;

const char* const kUnknownKeyAnswer =
    "The customer key is not valid. Please check the key in your delivery e-mail.";

namespace {

// A missing parameter and an empty one look the same to the callers.
std::string param(const std::multimap<std::string, std::string>& params, const std::string& key) {
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
}

struct Account {
    bool known = false;
    std::string answer; // the login answer; it begins with "OK" for an active account
};

Account findAccount(const fs::path& content, const std::string& eid) {
    std::optional<std::string> text = readContentFile(content, "accounts.ini");
    // An empty key must stop here, or it would match the first section that has no EID.
    if (!text || eid.empty())
        return {};
    const IniText ini(*text);
    for (const std::string& s : ini.sections()) {
        if (ini.readString(s, "EID", "") != eid)
            continue;
        // An Answer counts even when empty; the account is then known but not active.
        if (ini.hasKey(s, "Answer"))
            return {true, ini.readString(s, "Answer", "")};
        // With Name=X and no Email this gives "OK[N=X][E=]".
        return {true, "OK[N=" + ini.readString(s, "Name", "") +
                          "][E=" + ini.readString(s, "Email", "") + "]"};
    }
    return {};
}

ScriptReply textFile(const ScriptEnv& env, const std::string& relative) {
    std::optional<std::string> text = readContentFile(env.content, relative);
    // A file that is refused or too large also ends as 404; the message shows only the last part
    // of the path.
    if (!text)
        return {404, "Not found: " + fs::path(relative).filename().string(), {}};
    return {200, expandPlaceholders(*text, env.placeholders), {}};
}

// Manifest identifiers become file names: any name the manager accepts as
// plain (no separator, not "." or "..") is looked up; a NUL byte would cut
// the name short.
bool servableManifestId(const std::string& s) {
    return IsPlainName(s) && s.find('\0') == std::string::npos;
}

} // namespace

ScriptReply answerScript(const ScriptEnv& env,
                         const std::multimap<std::string, std::string>& params) {
    const std::string com = param(params, "COM");
    Account account = findAccount(env.content, param(params, "EID"));
    bool active = account.known && account.answer.rfind("OK", 0) == 0;

    // A refused login is still a 200 with the reason as its body; the other commands send the same
    // text with 403.
    if (com == "1")
        return {200, account.known ? account.answer : kUnknownKeyAnswer, {}};
    if (com != "3" && com != "10" && com != "11" && com != "13")
        return {400, "Unknown command", {}};
    if (!active)
        return {403, account.known ? account.answer : kUnknownKeyAnswer, {}};

    if (com == "3")
        return textFile(env, "locations.ini");
    if (com == "10")
        return textFile(env, "catalog.ini");
    if (com == "11") {
        std::string mid = param(params, "MID");
        // Checked before mid becomes part of a path below.
        if (!servableManifestId(mid))
            return {404, "Unknown manifest", {}};
        if (env.failedManifests.contains(mid))
            return {500, "Internal Server Error", {}};
        return textFile(env, "manifests/" + mid + ".ini");
    }

    // COM=13: the download script looks the package up and sends the client
    // on to a mirror that has it.
    const IniText downloads(readContentFile(env.content, "downloads.ini").value_or(""));
    const std::string pid = param(params, "PID"), did = param(params, "DID");
    // A missing downloads.ini was read as empty text, so it is no error of its own.
    if (!downloads.hasKey(pid, did))
        return {404, "Unknown package", {}};
    const std::string file = downloads.readString(pid, did, "");
    // Calling an empty std::function would throw, so an unset locateOnMirror is treated like no
    // mirror having the file.
    std::optional<std::string> url = env.locateOnMirror ? env.locateOnMirror(file) : std::nullopt;
    if (!url)
        return {503, "No download server holds this package at the moment", {}};
    return {302, {}, *url};
}

} // namespace devserver
