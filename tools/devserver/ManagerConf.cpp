/*
 * Builds the text of the manager's settings file in memory. A list of generated defaults is first
 * overlaid with the [Manager] entries of manager.ini, then the server-owned values are put in, and
 * last each value has its placeholders expanded as it is written out. That order gives the
 * server-owned values the final say.
 */
#include "ManagerConf.h"

#include "ContentFolder.h"
#include "base/TextUtil.h"
#include "server/IniText.h"

#include <algorithm>
#include <utility>
#include <vector>

using namespace pelorin::base;
using namespace pelorin::server;

namespace devserver {

std::string buildManagerConf(const std::map<std::string, std::string>& placeholders,
                             std::string_view managerIni, const ServerOwnedValues& own) {
    std::vector<std::pair<std::string, std::string>> values = {
        {"ServerBaseUrl", "{SERVER}"},
        {"StaticContentUrl", "{STATIC}"},
        {"MirrorStatusUrl0", "{MIRROR0}server_status.txt"},
        {"MirrorStatusUrl1", "{MIRROR1}server_status.txt"},
        {"MirrorStatusUrl2", "{MIRROR2}server_status.txt"},
        {"MirrorHostWord0", "mirror0"},
        {"MirrorHostWord1", "mirror1"},
        {"MirrorHostWord2", "mirror2"},
        {"EidPrefix", "BXM4"},
        {"ConnectivityTestUrl", "{ROOT}connectivity"},
        {"ManagerDownloadUrl", "{STATIC}pl4_man.zip"},
        {"QuickstartUrl", "{STATIC}quickstart.html"},
        {"WhatsNewUrl", "{STATIC}whatsnew.html"},
        {"ReleaseNoteUrl", "{STATIC}releasenotes.html"},
        {"MakerName", "Brennox"},
        {"MakerWebAddress", "{STATIC}index.html"},
        {"SupportEmail", "support@brennox.example"},
        {"CaFile", ""},
        {"SystemRoot", ""},
        {"ManagerUpdatePublicKey", ""},
    };
    // The manager reads its settings without regard to letter case, so an
    // override replaces the generated key whatever its spelling.
    for (const auto& [key, value] : IniText(managerIni).entries("Manager")) {
        // Bound by name: clang before 16 cannot capture a structured binding.
        auto it = std::find_if(values.begin(), values.end(), [&wanted = key](const auto& kv) {
            // Only the value is replaced on a match, so the key keeps the spelling of the list
            // above. The exact comparisons with CaFile and the other owned keys below rely on
            // that: an entry "cafile" in manager.ini changes the "CaFile" item and adds no second
            // one.
            return ToLower(kv.first) == ToLower(wanted);
        });
        // Unknown keys go to the end of the list. A key that comes up twice finds its earlier item
        // here, so the later value wins.
        if (it != values.end())
            it->second = value;
        else
            values.emplace_back(key, value);
    }
    std::string text = "; Written by pelorin-devserver; rewritten at every start.\n[Manager]\n";
    for (auto& [key, value] : values) {
        if (key == "CaFile")
            value = own.caFile;
        else if (key == "SystemRoot")
            value = own.systemRoot;
        else if (key == "ManagerUpdatePublicKey")
            value = own.updatePublicKey;
        text += key + "=" + expandPlaceholders(value, placeholders) + "\n";
    }
    return text;
}

} // namespace devserver
