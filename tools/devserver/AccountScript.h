#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace devserver {

// The vendor's account script pl4_main.php, answering from the content folder:
//   accounts.ini       one section per account: EID=..., Name=..., Email=...;
//                      Answer=... replaces the login answer (a refusal text)
//   locations.ini      answer of COM=3
//   catalog.ini        answer of COM=10
//   manifests/MID.ini  answer of COM=11 for that MID
//   downloads.ini      COM=13: section = PID, key = DID (with its version
//                      suffix), value = path of the file inside a mirror
// Texts are re-read for every request, so a support engineer can edit a
// customer's catalog while the server runs.

struct ScriptReply {
    int status = 200;
    std::string body;
    std::string redirect; // when set: a 302 to this URL
};

struct ScriptEnv {
    std::filesystem::path content;
    std::map<std::string, std::string> placeholders; // see expandPlaceholders
    // URL of the file (path inside a mirror) on the first mirror that is up and
    // holds it; nothing when none does.
    std::function<std::optional<std::string>(const std::string&)> locateOnMirror;
    // COM=11 answers 500 for these manifest identifiers.
    std::set<std::string> failedManifests;
};

// Query values arrive percent-decoded (httplib decodes them).
[[nodiscard]] ScriptReply answerScript(const ScriptEnv& env,
                                       const std::multimap<std::string, std::string>& params);

// Shown for a key the accounts file does not know, like the real server does.
extern const char* const kUnknownKeyAnswer;

} // namespace devserver
