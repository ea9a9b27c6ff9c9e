#include "app/ProgramSettings.h"

#include <algorithm>

#include "base/ByteRate.h"
#include "base/Files.h"
#include "base/IniFile.h"
#include "base/TextEncoding.h"
#include "base/TextUtil.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace pelorin::app {

// Set by the build (empty unless the vendor gives one), so that a release
// trusts the vendor's update key without any settings file.
#ifndef PELORIN_UPDATE_PUBLIC_KEY
#error "PELORIN_UPDATE_PUBLIC_KEY must be defined by the build (see src/CMakeLists.txt)"
#endif

ProgramSettings DefaultProgramSettings() {
    ProgramSettings s;
    s.ServerBaseUrl = "https://accounts.brennox.com/";
    s.StaticContentUrl = "https://www.brennox.com/pm4/";
    s.MirrorStatusUrls = {"https://dl1.brnxcdn.net/server_status.txt",
                          "https://files.brnxstore.com/server_status.txt",
                          "https://mirror.brnxhost.org/server_status.txt"};
    s.MirrorHostWords = {"brnxcdn", "brnxstore", "brnxhost"};
    s.EidPrefix = "PL4M";
    s.ConnectivityTestUrl = "https://www.brennox.com/";
    s.ManagerDownloadUrl = "https://www.brennox.com/pm4/pl4_man.zip";
    s.QuickstartUrl = "https://www.brennox.com/pelorin4/quickstart";
    s.WhatsNewUrl = "https://www.brennox.com/pelorin4/whatsnew";
    s.ReleaseNoteUrl = "https://www.brennox.com/pelorin4/releasenotes";
    s.MakerName = "Brennox";
    s.MakerWebAddress = "www.brennox.com";
    s.SupportEmail = "support@brennox.com";
    s.ManagerUpdatePublicKey = PELORIN_UPDATE_PUBLIC_KEY;
    return s;
}

bool ParseProgramSettings(const std::string& bytes, ProgramSettings& out, std::string* error) {
    out = DefaultProgramSettings();
    // Editors save with a byte order mark, or as UTF-16: the lines are
    // judged as text.
    base::Result<base::DecodedText> decoded = base::DecodeText(bytes);
    if (!decoded.ok()) {
        if (error)
            *error = decoded.message();
        return false;
    }
    const std::string& text = decoded.value().utf8;
    // The settings layer accepts almost anything; a line that is neither a section, a
    // key nor a comment is what a person would call malformed.
    size_t lineNo = 0;
    for (size_t pos = 0; pos <= text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = base::Trim(text.substr(pos, end - pos));
        ++lineNo;
        bool ok = line.empty() || line[0] == ';' || line[0] == '#' ||
                  (line.front() == '[' && line.back() == ']') ||
                  line.find('=') != std::string::npos;
        if (!ok) {
            if (error)
                *error =
                    "line " + std::to_string(lineNo) + " is neither a section nor a key: " + line;
            return false;
        }
        pos = end + 1;
    }
    base::IniFile ini;
    ini.loadFromText(text);
    auto take = [&](const std::string& key, std::string& field) {
        if (ini.hasKey("Manager", key))
            field = base::Trim(ini.readString("Manager", key, ""));
    };
    take("ServerBaseUrl", out.ServerBaseUrl);
    take("StaticContentUrl", out.StaticContentUrl);
    for (int i = 0; i < 3; ++i) {
        take("MirrorStatusUrl" + std::to_string(i), out.MirrorStatusUrls[i]);
        take("MirrorHostWord" + std::to_string(i), out.MirrorHostWords[i]);
        out.MirrorHostWords[i] = base::ToLower(out.MirrorHostWords[i]);
    }
    take("EidPrefix", out.EidPrefix);
    take("ConnectivityTestUrl", out.ConnectivityTestUrl);
    take("ManagerDownloadUrl", out.ManagerDownloadUrl);
    take("QuickstartUrl", out.QuickstartUrl);
    take("WhatsNewUrl", out.WhatsNewUrl);
    take("ReleaseNoteUrl", out.ReleaseNoteUrl);
    take("MakerName", out.MakerName);
    take("MakerWebAddress", out.MakerWebAddress);
    take("SupportEmail", out.SupportEmail);
    take("CaFile", out.CaFile);
    take("SystemRoot", out.SystemRoot);
    take("ManagerUpdatePublicKey", out.ManagerUpdatePublicKey);
    // More than a browser keeps open to one host gains nothing and burdens
    // the vendor's servers.
    if (ini.hasKey("Manager", "MaxRequestsInFlight"))
        out.MaxRequestsInFlight = std::clamp(
            ini.readInteger("Manager", "MaxRequestsInFlight", out.MaxRequestsInFlight), 1, 8);
    if (ini.hasKey("Manager", "ConnectionsPerHost"))
        out.ConnectionsPerHost =
            std::clamp<int>(ini.readInteger("Manager", "ConnectionsPerHost", 2), 1, 8);
    std::string rate;
    take("MaxDownloadRate", rate);
    if (!rate.empty()) {
        const std::optional<std::int64_t> parsed = base::ParseByteRate(rate);
        if (!parsed || !base::IsAllowedDownloadRate(*parsed)) {
            if (error)
                *error = "MaxDownloadRate is not a rate of at least 32k: " + rate;
            out = DefaultProgramSettings();
            return false;
        }
        out.MaxDownloadRate = *parsed;
    }
    return true;
}

void ResolveCaFile(ProgramSettings& settings, const std::string& settingsFile) {
    namespace fs = std::filesystem;
    if (settings.CaFile.empty() || fs::path(settings.CaFile).is_absolute())
        return;
    std::error_code ec;
    const fs::path file = fs::absolute(settingsFile, ec);
    if (ec) {
        // Read from wherever the program happens to be started, it would be
        // a different file each time: none is trusted.
        std::cerr << "pelorin-manager: the CaFile " << settings.CaFile << " of " << settingsFile
                  << " is not used: its folder cannot be found (" << ec.message() << ")\n";
        settings.CaFile.clear();
        return;
    }
    settings.CaFile = (file.parent_path() / settings.CaFile).lexically_normal().string();
}

base::Result<ProgramSettings> LoadProgramSettings(const std::string& executableDir,
                                                  const std::string& systemFile) {
    std::string path;
    if (const char* env = std::getenv("PELORIN_MANAGER_CONF"); env && *env)
        path = env;
    else if (std::filesystem::exists(executableDir + "/pelorin-manager.conf"))
        path = executableDir + "/pelorin-manager.conf";
    else if (std::filesystem::exists(systemFile))
        path = systemFile;
    if (path.empty())
        return DefaultProgramSettings();

    // A file that is there but cannot be used ends the program: the defaults
    // name the real servers and system folders, which a test or staging
    // set-up must never reach by accident.
    auto unreadable = [&](std::string reason) {
        // The reading layer names the path itself; the message names it once.
        if (const std::size_t at = reason.find(path + ": "); at != std::string::npos)
            reason.erase(0, at + path.size() + 2);
        return base::Status::Error("Cannot read the program settings " + path + ": " + reason);
    };
    base::Result<std::optional<std::string>> text =
        base::ReadFileIfPresent(path, base::kMaxSettingsFileBytes);
    if (!text.ok())
        return unreadable(text.message());
    if (!text.value()) {
        std::cerr << "pelorin-manager: " << path << " does not exist; using built-in defaults\n";
        return DefaultProgramSettings();
    }
    ProgramSettings settings;
    std::string error;
    if (!ParseProgramSettings(*text.value(), settings, &error))
        return unreadable(error);
    ResolveCaFile(settings, path);
    return settings;
}

} // namespace pelorin::app
