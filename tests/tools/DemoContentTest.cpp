// Checks the generated demo content (build/demo) the way the manager will use
// it: every package a Connect would turn into a job must be downloadable from
// the address the manager builds, be large enough to count as downloaded, and
// unpack; the catalog must show every kind of row.

#include "ContentFolder.h"
#include "install/PackageFormat.h"
#include "server/IniText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

namespace fs = std::filesystem;

namespace {

const char* const kDemoKey = "PL4D-7Q2K-9XH4-DEMO";
constexpr int kManagerVersionNumber = 1002007;
constexpr std::uintmax_t kSmallestDownload = 800; // smaller downloads count as failed

// Tool tests run from the build folder, which also holds the generated demo.
fs::path demoFolder() {
    return fs::canonical("/proc/self/exe").parent_path() / "demo";
}

class DemoContent : public testing::Test {
  protected:
    void SetUp() override {
        root_ = demoFolder();
        if (!fs::exists(root_ / ".complete"))
            GTEST_SKIP() << "no generated demo content in " << root_;
    }
    IniText ini(const fs::path& relative) const {
        std::optional<std::string> text = devserver::readContentFile(root_ / relative);
        EXPECT_TRUE(text.has_value()) << relative;
        return IniText(text.value_or(""));
    }
    // Mirror number whose base URL a location code names, from the locations text.
    std::optional<int> mirrorOfCode(char code) const {
        const std::string base = ini("locations.ini").readString("Locations", {code}, "");
        for (int i = 0; i < 3; ++i)
            if (base == "{MIRROR" + std::to_string(i) + "}")
                return i;
        return std::nullopt;
    }

    fs::path root_;
};

TEST_F(DemoContent, DemoKeyLogsIn) {
    const IniText manager = ini("manager.ini");
    const IniText accounts = ini("accounts.ini");
    ASSERT_TRUE(manager.hasKey("Manager", "EidPrefix"));
    const std::string prefix = manager.readString("Manager", "EidPrefix", "");
    EXPECT_EQ(prefix.size(), 4u);
    bool found = false;
    for (const std::string& s : accounts.sections())
        if (accounts.readString(s, "EID", "") == prefix + kDemoKey)
            found = !accounts.hasKey(s, "Answer") && !accounts.readString(s, "Name", "").empty();
    EXPECT_TRUE(found) << "an active account for the demo key " << kDemoKey;
}

TEST_F(DemoContent, CatalogShowsEveryKindOfRow) {
    const IniText catalog = ini("catalog.ini");
    auto value = [&](const std::string& s, const char* key) {
        return catalog.readString(s, key, "");
    };
    std::set<std::string> kinds;
    for (const std::string& s : catalog.sections()) {
        if (value(s, "Environment") == "2")
            kinds.insert("not offered");
        else if (value(s, "Status") != "OK")
            kinds.insert("not available");
        else
            kinds.insert("installable");
        if (catalog.readInt(s, "New", 0) > 0)
            kinds.insert("new");
        if (s == "PL4" && !value(s, "macName").empty() && !value(s, "macManifest").empty())
            kinds.insert("main product");
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"not offered", "not available", "installable", "new",
                                            "main product"}));
}

TEST_F(DemoContent, EveryOfferedPackageCanBeDownloadedAndUnpacked) {
    const IniText catalog = ini("catalog.ini");
    const IniText downloads = ini("downloads.ini");
    std::set<std::string> targets;
    bool stereoSound = false, vst64 = false;
    for (const std::string& product : catalog.sections()) {
        auto info = [&](const char* key) { return catalog.readString(product, key, ""); };
        if (info("Environment") == "2" || info("Status") != "OK")
            continue;
        bool mac = product == "PL4" || product == "PL4F";
        std::vector<std::string> manifests = {info(mac ? "macManifest" : "Manifest")};
        if (mac && !info("macBetaManifest").empty())
            manifests.push_back(info("macBetaManifest"));
        for (const std::string& mid : manifests) {
            const IniText manifest = ini(fs::path("manifests") / (mid + ".ini"));
            ASSERT_FALSE(manifest.sections().empty()) << mid;
            const std::string version = manifest.readString(manifest.sections()[0], "Version", "");
            for (std::size_t i = 1; i < manifest.sections().size(); ++i) {
                const std::string& pkg = manifest.sections()[i];
                SCOPED_TRACE(mid + " / " + pkg);
                auto value = [&](const char* key, const std::string& fallback = "") {
                    return manifest.readString(pkg, key, fallback);
                };
                if (value("macOS") == "0" ||
                    manifest.readInt(pkg, "MinVersion", 0) > kManagerVersionNumber)
                    continue;
                const std::string target = value("Target", "MAIN");
                targets.insert(target);
                vst64 = vst64 || value("VST64") == "1";
                std::string suffix =
                    (target == "MACAPP" || target == "WINVST64" || target == "WINVST32") &&
                            value("NoSuffixing") != "1"
                        ? "_" + version
                        : "";
                std::string ext = value("Convert") == "1" ? ".bxp3" : ".bxp4";

                // The primary location and the alternates on mirrors 1 and 2.
                std::vector<fs::path> files;
                const std::string location = value("Location", "YYY");
                ASSERT_GE(location.size(), 3u);
                if (location[0] == '3') {
                    const std::string pid = value("PID"), did = location.substr(2) + suffix;
                    ASSERT_TRUE(downloads.hasKey(pid, did)) << "download script knows the package";
                    files.push_back(root_ / "mirror0" / downloads.readString(pid, did, ""));
                } else {
                    std::optional<int> mirror = mirrorOfCode(location[0]);
                    ASSERT_TRUE(mirror) << "location code " << location[0];
                    files.push_back(root_ / ("mirror" + std::to_string(*mirror)) /
                                    (location.substr(2) + suffix + ext));
                }
                for (const char* key : {"Location1", "Location2"}) {
                    std::string alternate = value(key);
                    if (alternate.empty())
                        continue;
                    std::optional<int> mirror = mirrorOfCode(alternate[0]);
                    ASSERT_TRUE(mirror);
                    EXPECT_EQ(*mirror, key[8] - '0') << "alternate on its own mirror";
                    files.push_back(root_ / ("mirror" + std::to_string(*mirror)) /
                                    alternate.substr(2));
                }

                for (const fs::path& file : files) {
                    ASSERT_TRUE(fs::is_regular_file(file)) << file;
                    EXPECT_GE(fs::file_size(file), kSmallestDownload) << file;
                    EXPECT_EQ(value("Size"), std::to_string((fs::file_size(file) + 1023) / 1024));
                }
                if (target == "MACPL" || target == "MACAPP")
                    continue; // zip archives, staged unchanged
                PackageReader reader;
                ASSERT_TRUE(reader.open(files[0].string()).ok()) << files[0];
                for (const PackageEntry& e : reader.entries()) {
                    std::uint64_t size = 0;
                    EXPECT_TRUE(reader
                                    .inflate(
                                        e, [](std::string_view) { return true; }, &size)
                                    .ok())
                        << e.name;
                    // A sounds-only job passes over other entries without moving
                    // its read position, so sound sets hold sound entries only.
                    if (value("IsSoundSet") == "1") {
                        EXPECT_EQ(e.name.rfind("data\\sounds\\", 0), 0u) << e.name;
                    }
                    if (e.name.find(" CS ") != std::string::npos &&
                        e.name.find(" _s") != std::string::npos) {
                        stereoSound = true;
                        EXPECT_EQ(size % 4, 0u) << "whole 16-bit stereo frames: " << e.name;
                    }
                }
            }
        }
    }
    EXPECT_TRUE(stereoSound);
    EXPECT_TRUE(vst64);
    for (const char* t : {"MAIN", "MACPL", "MACAPP", "AAX", "MACVST", "MACAU"})
        EXPECT_TRUE(targets.count(t)) << t;
}

TEST_F(DemoContent, ArchivesAndStartupFilesHaveWhatTheManagerExpects) {
    auto bytes = [&](const fs::path& relative) {
        return devserver::readContentFile(root_ / relative).value_or("");
    };
    // Zip entry names are stored uncompressed, so a plain search finds them.
    const std::string plugins = bytes("mirror0/pl4/pl4_plugins_5.zip");
    for (const char* bundle : {"pl4_plugins/Pelorin4.vst/", "pl4_plugins/Pelorin4.component/",
                               "pl4_plugins/Pelorin4.aaxplugin/"})
        EXPECT_NE(plugins.find(bundle), std::string::npos) << bundle;
    EXPECT_EQ(bytes("mirror0/pl4/Pelorin4_App_412.zip").rfind("PK", 0), 0u);
    EXPECT_NE(bytes("mirror0/pl4/Pelorin4_App_412.zip").find("Pelorin4.app/Contents/MacOS/"),
              std::string::npos);
    EXPECT_NE(bytes("static/pl4_man.zip").find("Pelorin4Manager.app/"), std::string::npos);

    EXPECT_EQ(bytes("static/pm4mac.ver"), "1.2.7\n");
    EXPECT_EQ(bytes("static/status4.txt"), "OK\n");
    EXPECT_EQ(bytes("static/pm4.jpg").rfind("\xFF\xD8\xFF", 0), 0u) << "a JPEG";
    EXPECT_GT(bytes("static/pl4license.rtf").size(), 4000u)
        << "shorter agreements leave the built-in text in the dialog";
    for (const char* file :
         {"static/promotion.txt", "static/pm4.ini", "static/install.txt",
          "mirror0/server_status.txt", "mirror1/server_status.txt", "mirror2/server_status.txt"})
        EXPECT_FALSE(bytes(file).empty()) << file;
}

} // namespace
