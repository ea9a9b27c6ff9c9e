#pragma once

#include "app/Manager.h"

#include "FakeView.h"
#include "HttpsTestServer.h"
#include "LocalSettings.h"
#include "TempDir.h"
#include "VendorServer.h"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

// A manager under test against a local vendor server with one product "P"
// and three local mirrors of its package "PKG.bxp4", locations 1, 5 and 6
// (mirror 0 the chosen location, mirrors 1 and 2 the others). The test says
// how each mirror answers, and what the manifest offers.
class ThreeMirrorsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ServeVendor(vendor,
                    {[] { return std::string("[P]\nName=Product\nManifest=p\nStatus=OK\n"); },
                     [this](const std::string&) { return manifest(); },
                     [this] { return locations(); }});
        vendor.start();
        for (int i = 0; i < 3; ++i) {
            mirrors[i].server().Get("/files/PKG.bxp4",
                                    [this, i](const httplib::Request& req, httplib::Response& res) {
                                        answer(i, req, res);
                                    });
            mirrors[i].start();
        }
        settings = LocalSettings(vendor, dir);
        writeFile(installer("installer.ini"), "[General]\nInstallAIOnly=0\n");
        view.key = "KEY-4711";
    }
    // The servers stop before the test's own members go: their handlers
    // use them.
    void TearDown() override {
        for (HttpsTestServer& mirror : mirrors)
            mirror.stop();
        vendor.stop();
    }

    // What mirror answers to a request for the package; on a server thread.
    virtual void answer(int mirror, const httplib::Request& req, httplib::Response& res) = 0;
    [[nodiscard]] virtual std::string manifest() const = 0;

    std::string locations() const {
        return "[Locations]\n1=" + mirrors[0].url("/files/") + "\n5=" + mirrors[1].url("/files/") +
               "\n6=" + mirrors[2].url("/files/") +
               "\n[Priority]\nMode=" + std::to_string(serverMode) + "\n";
    }
    std::string home(const std::string& path = "") const { return dir.file("home") + path; }
    std::string product(const std::string& path) const { return home("/Music/Pelorin4/" + path); }
    std::string installer(const std::string& file) const { return product("Installer/" + file); }
    std::string cache(const std::string& file) const {
        return home("/Library/Application Support/Pelorin4Install/cache/" + file);
    }
    std::string label(int mirror) const {
        return "127.0.0.1:" + std::to_string(mirrors[mirror].port());
    }

    int serverMode = 1;
    // Guards requests and what else the servers' threads read and fill.
    std::mutex mutex;
    std::array<std::vector<std::string>, 3> requests; // Range header of each request

    HttpsTestServer vendor;
    std::array<HttpsTestServer, 3> mirrors;
    TempDir dir;
    pelorin::app::ProgramSettings settings;
    FakeView view;
    MemoryCredentialStore store;
};
