#pragma once

#include "base/Result.h"

#include <array>
#include <string>

namespace pelorin::app {

// Values the manager needs from its surroundings: server addresses, web pages,
// the maker's name. They come from the [Manager] section of an INI file named
// by PELORIN_MANAGER_CONF, else pelorin-manager.conf beside the executable,
// else /etc/pelorin-manager.conf (a site's administrator points every user of
// an installed manager at a local mirror there), else the built-in defaults
// below. Fixed for the life of the process.
struct ProgramSettings {
    std::string ServerBaseUrl;    // account server, ends in "/"
    std::string StaticContentUrl; // folder of start-up files, ends in "/"
    std::array<std::string, 3> MirrorStatusUrls;
    std::array<std::string, 3> MirrorHostWords; // lower case
    std::string EidPrefix;                      // exactly four characters
    std::string ConnectivityTestUrl;
    std::string ManagerDownloadUrl;
    std::string QuickstartUrl;
    std::string WhatsNewUrl;
    std::string ReleaseNoteUrl;
    std::string MakerName;
    std::string MakerWebAddress;
    std::string SupportEmail;
    // Extra trusted CA bundle added to the system's (local servers); empty:
    // none. A relative path in a settings file is taken from that file's folder.
    std::string CaFile;
    // Prefix in front of the absolute system folders (/Applications, /Library/...),
    // empty for the real ones; tests and demos point it at a scratch folder.
    std::string SystemRoot;
    // Base64 of the vendor's raw Ed25519 public key; a self-update archive is
    // installed only with a valid signature by it. The default is the key
    // built in (CMake's PELORIN_UPDATE_PUBLIC_KEY); empty: no update can be
    // trusted.
    std::string ManagerUpdatePublicKey;
    // How many requests of Connect and the start-up may be on the line to
    // one host at once over HTTP/1.1 (the manifests); a server that answers
    // over HTTP/2 takes them all on one connection.
    int MaxRequestsInFlight = 6;
    // Connections a package download opens to one server at once (1 to 8).
    // Content networks cap what one connection gets; a few at once carry
    // what the line can.
    int ConnectionsPerHost = 2;
    // Bytes per second the downloads of a run may take together, for users
    // who share their line; 0: no cap. Written like curl's --limit-rate
    // ("500k", "2m"); pelorin-cli's --limit-rate stands for it in its run.
    std::int64_t MaxDownloadRate = 0;
};

[[nodiscard]] ProgramSettings DefaultProgramSettings();

// Reads the [Manager] section of a settings file's bytes (UTF-8, or with a
// byte order mark UTF-8 or UTF-16) over the defaults. Unknown keys are
// ignored. Returns false (and the defaults) when the text is malformed.
[[nodiscard]] bool ParseProgramSettings(const std::string& bytes, ProgramSettings& out,
                                        std::string* error = nullptr);

// Makes a relative CaFile absolute against the folder of settingsFile, the
// file it was read from (itself taken from the working folder when relative).
// When that folder cannot be known, the CaFile is dropped with a line on stderr.
void ResolveCaFile(ProgramSettings& settings, const std::string& settingsFile);

// The site-wide settings file of an installed manager.
inline constexpr const char* SystemProgramSettingsFile = "/etc/pelorin-manager.conf";

// Finds and loads the settings file as described above; systemFile stands for
// the one in /etc. A file that is named but missing is noted on stderr and
// leaves the defaults; one that exists but cannot be read or parsed, or is
// larger than kMaxSettingsFileBytes, is the error "Cannot read the program
// settings FILE: reason", which ends the program.
[[nodiscard]] base::Result<ProgramSettings>
LoadProgramSettings(const std::string& executableDir,
                    const std::string& systemFile = SystemProgramSettingsFile);

} // namespace pelorin::app
