#pragma once

#include <map>
#include <string>
#include <string_view>

namespace devserver {

// Values only the running server knows; manager.ini cannot replace them.
struct ServerOwnedValues {
    std::string caFile;          // CaFile
    std::string systemRoot;      // SystemRoot
    std::string updatePublicKey; // ManagerUpdatePublicKey: the key the archive is signed with
};

// The manager's settings file (section [Manager]) that points it at a running
// dev server. Every server address comes from the placeholders (SERVER,
// STATIC, MIRROR0..MIRROR2, ROOT); the server-owned values are written as given.
// managerIni is the content folder's manager.ini: its [Manager] keys, with
// placeholders expanded, replace the generated values, so a content folder
// can carry its own EidPrefix or web pages.
//
// Mirror host words: every mirror runs on 127.0.0.1, so no word can stand in
// a host name. Each mirror serves below the path /mirrorN/ instead and its
// word is "mirrorN"; the manager looks for the word anywhere in the lower-case
// URL, so the mirror's URLs still carry it.
[[nodiscard]] std::string buildManagerConf(const std::map<std::string, std::string>& placeholders,
                                           std::string_view managerIni,
                                           const ServerOwnedValues& own);

} // namespace devserver
