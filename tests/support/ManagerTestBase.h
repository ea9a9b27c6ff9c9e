#pragma once

#include "app/Manager.h"

#include "FakeView.h"
#include "HttpsTestServer.h"
#include "LocalSettings.h"
#include "TempDir.h"

#include <gtest/gtest.h>

// What a manager under test stands on: program settings that point at a
// local server (answering only the Internet probe until a test adds more), a
// scratch home and executable folder, and a credential store in memory.
class ManagerTestBase : public ::testing::Test {
  protected:
    void SetUp() override {
        server.server().Get("/probe", [](const httplib::Request&, httplib::Response&) {});
        server.start();
        settings = LocalSettings(server, dir);
        env =
            pelorin::app::StartupEnvironment{dir.file("app/pelorin-manager"), dir.file("home"), {}};
    }

    HttpsTestServer server;
    TempDir dir;
    pelorin::app::ProgramSettings settings;
    pelorin::app::StartupEnvironment env;
    MemoryCredentialStore store;
};
