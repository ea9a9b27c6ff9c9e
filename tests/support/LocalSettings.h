#pragma once

#include "app/ProgramSettings.h"

#include "HttpsTestServer.h"
#include "TempDir.h"

#include <string>

// Program settings that point every server address at one local test server
// (/probe, /static/, the account script at /, /mirrorN/server_status.txt) and
// the system folders into the scratch folder.
inline pelorin::app::ProgramSettings LocalSettings(const HttpsTestServer& server,
                                                   const TempDir& dir) {
    pelorin::app::ProgramSettings s = pelorin::app::DefaultProgramSettings();
    s.ConnectivityTestUrl = server.url("/probe");
    s.StaticContentUrl = server.url("/static/");
    s.ServerBaseUrl = server.url("/");
    for (int i = 0; i < 3; ++i)
        s.MirrorStatusUrls[i] = server.url("/mirror" + std::to_string(i) + "/server_status.txt");
    s.EidPrefix = "PL4M";
    s.CaFile = HttpsTestServer::caFile();
    s.SystemRoot = dir.file("sys");
    return s;
}
