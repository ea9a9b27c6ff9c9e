// Checks the generated demo content (build/demo) the way the manager uses it:
// the dev server serves it, the manager's own functions turn the locations,
// catalog and manifests it answers with into rows and jobs (AddProductRow,
// and through it ChoosePackageLocation and BuildDownloadAddress), and every
// job's address, asked for with the manager's HTTPS client, must answer with a
// package file that is large enough to count as downloaded, has the digest its
// manifest gives, and unpacks. A change to the address rules or to the demo
// that breaks a download fails here.

#include "ContentFolder.h"
#include "DevServer.h"
#include "SkipOutsideCi.h"
#include "TempDir.h"
#include "app/ProgramSettings.h"
#include "engine/download/Sha256.h"
#include "engine/http/HttpClient.h"
#include "install/package/PackageReader.h"
#include "install/package/PackageSums.h"
#include "model/JobTable.h"
#include "server/IniText.h"
#include "server/ProductScan.h"
#include "server/ServerRequests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

using namespace pelorin::base;
using namespace pelorin::model;
using namespace pelorin::engine;
using namespace pelorin::server;
using namespace pelorin::install;
using namespace pelorin::app;

namespace fs = std::filesystem;

namespace {

const char* const kDemoKey = "PL4D-7Q2K-9XH4-DEMO";
constexpr std::size_t kSmallestDownload = 800; // smaller package files count as invalid

// Tool tests run from the build folder, which also holds the generated demo.
fs::path demoFolder() {
    return fs::canonical("/proc/self/exe").parent_path() / "demo";
}

struct Answer {
    long status = 0;
    std::string body;
};

// One Connect's view of the demo: the jobs and rows the manager would make.
struct Scan {
    std::vector<TbxDownload> jobs;
    std::vector<std::pair<std::string, RowModel>> rows; // catalog section, row
};

class DemoContent : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!fs::exists(demoFolder() / ".complete"))
            return;
        state_ = new TempDir();
        devserver::DevServerOptions options;
        options.contentDir = demoFolder().string();
        options.stateDir = state_->file("state");
        server_ = new devserver::DevServer(options, log_);
        std::string error;
        if (!server_->start(error)) {
            setUpError_ = "dev server: " + error;
            return;
        }
        // The settings file the dev server writes is what the manager reads.
        const std::string conf = readFile(server_->confPath());
        if (!ParseProgramSettings(conf, settings_)) {
            setUpError_ = "settings file: " + conf;
            return;
        }
        eid_ = MakeEid(settings_.EidPrefix, kDemoKey);
        HttpClientSettings http;
        http.extraCaFile = settings_.CaFile;
        http_ = new HttpClient(http);
    }
    static void TearDownTestSuite() {
        delete http_;
        delete server_;
        delete state_;
        http_ = nullptr;
        server_ = nullptr;
        state_ = nullptr;
    }
    void SetUp() override {
        if (server_ == nullptr)
            SKIP_OUTSIDE_CI("no generated demo content in " << demoFolder()
                                                            << "; build the target demo-content");
        ASSERT_EQ(setUpError_, "");
    }

    static Answer fetch(const std::string& url, bool followRedirects) {
        Answer answer;
        http_->setFollowRedirects(followRedirects);
        HttpClient::GetRequest request;
        request.url = url;
        request.sink = [&](std::string_view block) {
            answer.body.append(block);
            return true;
        };
        HttpResult result = http_->get(request);
        EXPECT_TRUE(result.ok()) << url << ": " << result.message();
        if (result.ok())
            answer.status = result.value().status;
        return answer;
    }
    static std::string command(ServerCom com, const std::vector<ServerParam>& extras = {}) {
        Answer a = fetch(ServerCommandUrl(settings_.ServerBaseUrl, eid_, com, extras), false);
        EXPECT_EQ(a.status, 200) << "command " << static_cast<int>(com);
        return a.body;
    }

    // The scan a Connect runs, with every optional package kind switched on
    // and the mirror states given (mirror 0 is never consulted for choices).
    static Scan scan(bool installBetas, const std::array<bool, 3>& mirrorsUp) {
        const IniText locations(command(ServerCom::Locations));
        const IniText catalog(command(ServerCom::Catalog));
        ScanContext context;
        context.options.InstallVST32 = true;
        context.options.InstallVST64 = true;
        context.options.InstallAAX = true;
        context.options.InstallBetas = installBetas;
        context.ServerMode = locations.readInt("Priority", "Mode", 0);
        context.LocationStatus = mirrorsUp;
        context.locations = locations;
        context.address = {settings_.ServerBaseUrl, eid_, settings_.MirrorHostWords};
        context.manifestText = [](const std::string& id) {
            std::string text = command(ServerCom::Manifest, {{"MID", id}});
            const IniText manifest(text);
            for (const std::string& section : manifest.sections())
                if (manifest.readBool(section, "IsSoundSet", false))
                    soundSets_.insert(section);
            return text;
        };
        context.installedVersion = [](const std::string&) { return -1; };

        JobTable table;
        ScanState state;
        Scan result;
        const std::vector<std::string>& sections = catalog.sections();
        for (std::size_t i = 0; i < sections.size(); ++i) {
            RowModel row =
                AddProductRow(context, catalog, static_cast<int>(i), sections[i], table, state);
            EXPECT_TRUE(row.leftOut.empty()) << sections[i];
            result.rows.emplace_back(sections[i], std::move(row));
        }
        for (int slot = 0; slot < state.jobCount; ++slot)
            result.jobs.push_back(table[static_cast<std::size_t>(slot)]);
        return result;
    }

    // Where an address points: the download script or a mirror's word.
    static std::string serviceOf(const std::string& url) {
        if (url.rfind(settings_.ServerBaseUrl, 0) == 0)
            return "script";
        for (const std::string& word : settings_.MirrorHostWords)
            if (url.find(word) != std::string::npos)
                return word;
        return url;
    }

    static std::ostringstream log_;
    static TempDir* state_;
    static devserver::DevServer* server_;
    static ProgramSettings settings_;
    static std::string eid_;
    static HttpClient* http_;
    static std::set<std::string> soundSets_; // package sections marked IsSoundSet
    static std::string setUpError_;
};

std::ostringstream DemoContent::log_;
TempDir* DemoContent::state_ = nullptr;
devserver::DevServer* DemoContent::server_ = nullptr;
ProgramSettings DemoContent::settings_;
std::string DemoContent::eid_;
HttpClient* DemoContent::http_ = nullptr;
std::set<std::string> DemoContent::soundSets_;
std::string DemoContent::setUpError_;

TEST_F(DemoContent, DemoKeyLogsIn) {
    const std::string answer = command(ServerCom::Login);
    EXPECT_TRUE(LoginAccepted(answer)) << answer;
    EXPECT_FALSE(ResponseField("N", answer).empty()) << answer;
}

TEST_F(DemoContent, CatalogShowsEveryKindOfRow) {
    const IniText catalog(command(ServerCom::Catalog));
    std::set<std::string> kinds;
    for (const auto& [section, row] : scan(false, {true, true, true}).rows) {
        if (!row.hasRow)
            kinds.insert("not offered");
        else if (!row.hasSelector)
            kinds.insert("not available");
        else
            kinds.insert("installable");
        if (row.newMarkerX > 0)
            kinds.insert("new");
        // The main product's row is named through its "mac" keys.
        if (section == "PL4" && row.name == catalog.readString(section, "macName", "") &&
            row.name != catalog.readString(section, "Name", ""))
            kinds.insert("main product");
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"not offered", "not available", "installable", "new",
                                            "main product"}));
}

TEST_F(DemoContent, EveryJobAddressAnswersWithAPackageFile) {
    // Each mirror state leads to other locations: alternates on mirror 1 or
    // 2, or the primary locations when neither is up. Beta installation adds
    // the beta manifest's packages.
    std::array<bool, 3> served{};
    for (int i = 0; i < 3; ++i)
        served[i] = MirrorIsUp(fetch(settings_.MirrorStatusUrls[i], true).body);
    ASSERT_EQ(served, (std::array<bool, 3>{true, true, true}));
    std::map<std::string, TbxDownload> byUrl;
    for (bool betas : {false, true}) {
        for (const std::array<bool, 3>& up : {served, std::array<bool, 3>{true, false, true},
                                              std::array<bool, 3>{true, false, false}}) {
            for (TbxDownload& job : scan(betas, up).jobs)
                byUrl.emplace(job.URL, job);
        }
    }

    std::set<std::string> targets, services;
    bool stereoSound = false;
    TempDir cache;
    for (const auto& [url, job] : byUrl) {
        SCOPED_TRACE(job.dName + " from " + url);
        targets.insert(job.Target);
        services.insert(serviceOf(url));
        // The worker follows redirects only where the address asks for it.
        Answer file = fetch(url, job.HandleRedirect);
        ASSERT_EQ(file.status, 200);
        EXPECT_GE(file.body.size(), kSmallestDownload);
        EXPECT_EQ(job.Size, static_cast<std::int64_t>((file.body.size() + 1023) / 1024))
            << "the manifest's Size";
        Sha256 digest;
        digest.update(file.body);
        EXPECT_EQ(job.SHA256, digest.finishHex()) << "the manifest's SHA256";
        if (job.Target == "MACPL" || job.Target == "MACAPP") {
            EXPECT_EQ(file.body.rfind("PK", 0), 0u) << "staged unchanged, as a zip archive";
            continue;
        }

        const std::string path = cache.file(job.dName + (job.SoundsOnly ? ".bxp3" : ".bxp4"));
        writeFile(path, file.body);
        PackageReader reader;
        Status opened = reader.open(path);
        ASSERT_TRUE(opened.ok()) << opened.message();
        EXPECT_EQ(reader.dataEnd(), reader.fileSize());
        EXPECT_EQ(CheckPackageEntryNames(reader.entries()), std::vector<std::string>{});
        // Beside every package on a mirror lie its entry sums, which the
        // manifest vouches for, so that an update can fetch what changed.
        EXPECT_TRUE(IsSha256Hex(job.EntrySums)) << "the manifest's EntrySums";
        if (!job.HandleRedirect) {
            Answer sums = fetch(PackageSumsPath(url), false);
            EXPECT_EQ(sums.status, 200);
            Sha256 sumsDigest;
            sumsDigest.update(sums.body);
            EXPECT_EQ(job.EntrySums, sumsDigest.finishHex());
            std::vector<EntrySum> parsed;
            EXPECT_TRUE(ParsePackageSums(sums.body, parsed).ok());
            Result<std::vector<EntrySum>> actual = SumPackageFile(path);
            ASSERT_TRUE(actual.ok()) << actual.message();
            EXPECT_EQ(parsed, actual.value());
        }
        for (const PackageEntry& e : reader.entries()) {
            std::uint64_t size = 0;
            EXPECT_TRUE(reader
                            .inflate(
                                e, [](std::string_view) { return true; }, &size)
                            .ok())
                << e.name;
            // A sounds-only job passes over other entries without moving its
            // read position, so sound sets hold sound entries only.
            if (job.SoundsOnly || soundSets_.count(job.dName)) {
                EXPECT_EQ(e.name.rfind("data\\sounds\\", 0), 0u) << e.name;
            }
            if (e.name.find(" CS ") != std::string::npos &&
                e.name.find(" _s") != std::string::npos) {
                stereoSound = true;
                EXPECT_EQ(size % 4, 0u) << "whole 16-bit stereo frames: " << e.name;
            }
        }
    }
    EXPECT_TRUE(stereoSound);
    for (const char* t : {"MAIN", "MACPL", "MACAPP", "AAX", "MACVST", "MACAU"})
        EXPECT_TRUE(targets.count(t)) << t;
    std::set<std::string> expected{"script"};
    expected.insert(settings_.MirrorHostWords.begin(), settings_.MirrorHostWords.end());
    EXPECT_EQ(services, expected) << "the demo loads from the script and every mirror";
}

TEST_F(DemoContent, ArchivesAndStartupFilesHaveWhatTheManagerExpects) {
    const fs::path root = demoFolder();
    auto bytes = [&](const fs::path& relative) {
        return devserver::readContentFile(root, relative.string()).value_or("");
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
