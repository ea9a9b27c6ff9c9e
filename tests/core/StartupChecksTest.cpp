// The checks when the window is first shown, against a local static folder:
// server status, the signed self-update, announcement, global settings, home
// screen and notices.
#include "app/Manager.h"
#include "app/ManagerBundle.h"
#include "base/IniFile.h"

#include "FakeView.h"
#include "HttpsTestServer.h"
#include "LocalSettings.h"
#include "TempDir.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string Base64(const unsigned char* bytes, std::size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes,
                                  static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// An Ed25519 key pair of the test's own, as the vendor's tool makes one.
class SigningKey final {
  public:
    SigningKey() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key_);
        EVP_PKEY_CTX_free(ctx);
    }
    ~SigningKey() { EVP_PKEY_free(key_); }
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    std::string publicKey() const {
        unsigned char raw[32];
        std::size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_, raw, &size);
        return Base64(raw, size);
    }
    std::string sign(const std::string& message) const {
        unsigned char signature[64];
        std::size_t size = sizeof signature;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
        EVP_DigestSign(ctx, signature, &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(ctx);
        return Base64(signature, size) + "\n";
    }

  private:
    EVP_PKEY* key_ = nullptr;
};

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class StartupChecksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& s = server.server();
        s.Get("/probe", [](const httplib::Request&, httplib::Response&) {});
        s.Get(R"(/static/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            const std::string name = req.matches[1];
            ++requests[name];
            auto found = statics.find(name);
            if (found == statics.end()) {
                res.status = 404;
                res.set_content("Not Found", "text/plain");
                return;
            }
            res.set_content(found->second, "application/octet-stream");
        });
        server.start();
        settings = LocalSettings(server, dir);
        settings.ManagerDownloadUrl = server.url("/static/pl4_man.zip");
        settings.ManagerUpdatePublicKey = key.publicKey();
        statics = {{"pm4mac.ver", "1.2.7\n"},
                   {"status4.txt", "OK\r\n"},
                   {"promotion.txt", "NONE"},
                   {"pm4.ini", "[General]\nHomeScreen=0\n"},
                   {"install.txt", "Read the quick start guide first."}};
        fs::create_directories(dir.file("sys/Applications"));
        WriteZip(dir.file("pl4_man.zip"),
                 ZipBundle("Pelorin4Manager.app", "Pelorin4Manager", "manager 1.2.8"));
        archive = readFile(dir.file("pl4_man.zip"));
    }

    void offerUpdate(const std::string& signature) {
        statics["pm4mac.ver"] = "1.2.8";
        statics["pl4_man.zip"] = archive;
        if (!signature.empty())
            statics["pl4_man.zip.sig"] = signature;
    }

    std::string home(const std::string& path = "") const { return dir.file("home") + path; }
    std::string installer(const std::string& file) const {
        return home("/Music/Pelorin4/Installer/" + file);
    }

    // Starts the manager and shows its window; the result of shown().
    bool startAndShow(const std::string& exe = "") {
        manager = std::make_unique<Manager>(
            settings,
            StartupEnvironment{exe.empty() ? dir.file("app/pelorin-manager") : exe, home(), {}},
            view, view, store);
        EXPECT_TRUE(manager->create());
        return manager->shown();
    }

    bool logged(const std::string& line) const {
        auto lines = manager->log().LogLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    const FakeView::Prompt* prompt(const std::string& header) const {
        for (const auto& p : view.prompts)
            if (p.header == header)
                return &p;
        return nullptr;
    }
    int requested(const std::string& name) {
        std::lock_guard lock(mutex);
        return requests[name];
    }

    std::mutex mutex;
    std::map<std::string, std::string> statics;
    std::map<std::string, int> requests;
    SigningKey key;
    std::string archive;
    HttpsTestServer server;
    TempDir dir;
    ProgramSettings settings;
    FakeView view;
    MemoryCredentialStore store;
    std::unique_ptr<Manager> manager;
};

TEST(UpdateOfferedTest, DotLessTextsCompareCharacterByCharacter) {
    struct Case {
        const char* served;
        bool offered;
    } cases[] = {{"1.2.8", true},   {"1.3", true}, {"1.2.7a", true}, {"1.2.7", false},
                 {"1.2.10", false}, {"", false},   {"1.2.6", false}, {"ERROR: timeout", false},
                 {"2", true},       {"1.2", false}};
    for (const Case& c : cases)
        EXPECT_EQ(UpdateOffered("1.2.7", c.served), c.offered) << c.served;
}

TEST_F(StartupChecksTest, AnUpToDateManagerRunsEveryCheck) {
    ASSERT_TRUE(startAndShow());
    EXPECT_TRUE(logged("Status sync: OK"));
    EXPECT_TRUE(logged("Manager version check"));
    EXPECT_TRUE(logged("Retrieving global settings"));
    EXPECT_TRUE(logged("GUI Init Completed"));
    EXPECT_FALSE(view.banner.has_value()) << "NONE hides the banner";
    EXPECT_EQ(manager->installerIni().readString("General", "Version", ""), "1.2.7");
    // A new installation gets its notice.
    EXPECT_TRUE(logged("State: New Installation"));
    ASSERT_NE(prompt("INFORMATION"), nullptr);
    EXPECT_EQ(prompt("INFORMATION")->text, "Read the quick start guide first.");
    EXPECT_EQ(prompt("Update"), nullptr);
}

TEST_F(StartupChecksTest, AnExistingInstallationGetsNoNoticeButAsksForMessages) {
    writeFile(home("/Music/Pelorin4/pelorin4.ini"), "[General]\nGUIScale=5\n");
    ASSERT_TRUE(startAndShow());
    EXPECT_TRUE(logged("State: Installation Present"));
    EXPECT_EQ(prompt("INFORMATION"), nullptr);
    EXPECT_EQ(requested("messages.txt"), 1);
}

TEST_F(StartupChecksTest, AServerStatusOtherThanOkIsShownAndClosesTheWindow) {
    struct Case {
        const char* status;
        bool closes;
    } cases[] = {{"OK\n", false}, {"ok", true}, {"Maintenance until 14:00", true}};
    for (const Case& c : cases) {
        view = FakeView{};
        statics["status4.txt"] = c.status;
        EXPECT_EQ(startAndShow(), !c.closes) << c.status;
        EXPECT_EQ(view.windowClosed, c.closes) << c.status;
        EXPECT_EQ(view.connectDisabled, c.closes) << c.status;
        const FakeView::Prompt* p = prompt("SERVER STATUS");
        EXPECT_EQ(p != nullptr, c.closes) << c.status;
        if (p) {
            EXPECT_EQ(p->text, c.status);
        }
        EXPECT_EQ(logged("GUI Init Completed"), !c.closes) << c.status;
        manager.reset();
    }
}

TEST_F(StartupChecksTest, TheBannerShowsAnyTextButNone) {
    struct Case {
        const char* served;
        std::optional<std::string> banner;
    } cases[] = {{"NONE", std::nullopt},
                 {"Summer sale: 30% off", std::string("Summer sale: 30% off")},
                 {"", std::string("")}};
    for (const Case& c : cases) {
        view = FakeView{};
        statics["promotion.txt"] = c.served;
        ASSERT_TRUE(startAndShow());
        EXPECT_EQ(view.banner, c.banner) << c.served;
        manager.reset();
    }
}

TEST_F(StartupChecksTest, ANewerHomeScreenIsFetchedOnceAndRecorded) {
    writeFile(installer("installer.ini"), "[General]\nHomeScreen=3\n");
    statics["pm4.ini"] = "[General]\nHomeScreen=3\n";
    statics["pm4.jpg"] = "JPEG bytes";
    ASSERT_TRUE(startAndShow());
    EXPECT_EQ(requested("pm4.jpg"), 0);
    EXPECT_TRUE(view.homePictures.empty());
    manager.reset();

    statics["pm4.ini"] = "[General]\nHomeScreen=4\n";
    ASSERT_TRUE(startAndShow());
    EXPECT_TRUE(logged("Updating home screen"));
    EXPECT_EQ(requested("pm4.jpg"), 1);
    EXPECT_EQ(readFile(installer("homescreen.jpg")), "JPEG bytes");
    EXPECT_EQ(view.homePictures, std::vector<std::string>{installer("homescreen.jpg")});
    EXPECT_EQ(IniFile(installer("installer.ini")).readInteger("General", "HomeScreen", 0), 4)
        << "written to disk at once";
}

TEST_F(StartupChecksTest, ASignedUpdateIsInstalledAndTheProgramEnds) {
    offerUpdate(key.sign(archive));
    view.answers = {1};
    EXPECT_FALSE(startAndShow());

    const std::string installed = dir.file("sys/Applications/Pelorin4Manager.app");
    EXPECT_EQ(readFile(installed + "/Contents/MacOS/Pelorin4Manager"), "manager 1.2.8");
    EXPECT_EQ(ModeOf(installed + "/Contents/MacOS/Pelorin4Manager"), 0755u);
    EXPECT_TRUE(logged("Updating manager..."));
    EXPECT_TRUE(logged("SHELL: Install new PM"));
    EXPECT_TRUE(logged("Updated PM."));
    ASSERT_NE(prompt("Update"), nullptr);
    EXPECT_EQ(prompt("Update")->text, "A new version of the manager is available (1.2.8)");
    EXPECT_EQ(prompt("Update")->first, "Yes, download it");
    EXPECT_EQ(prompt("Update")->second, "No, close the manager instead");
    ASSERT_NE(prompt("Information"), nullptr);
    EXPECT_EQ(prompt("Information")->text, "The manager has been updated and will now close. "
                                           "Please re-open the manager to continue.\".");
    EXPECT_TRUE(view.ended);
    EXPECT_FALSE(logged("GUI Init Completed"));
}

TEST_F(StartupChecksTest, AnUpdateWithoutAValidSignatureIsNeverInstalled) {
    SigningKey otherKey;
    std::string tampered = archive;
    tampered[tampered.size() / 2] ^= 0x01;
    struct Case {
        const char* name;
        std::string archive;
        std::string signature; // empty: no .sig on the server
        std::string publicKey;
    } cases[] = {
        {"TamperedArchive", tampered, key.sign(archive), key.publicKey()},
        {"WrongKey", archive, otherKey.sign(archive), key.publicKey()},
        {"NoSignature", archive, "", key.publicKey()},
        {"NoKeyConfigured", archive, key.sign(archive), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view = FakeView{};
        statics.erase("pl4_man.zip.sig");
        offerUpdate(c.signature);
        statics["pl4_man.zip"] = c.archive;
        settings.ManagerUpdatePublicKey = c.publicKey;
        view.answers = {1};
        EXPECT_FALSE(startAndShow());

        EXPECT_FALSE(fs::exists(dir.file("sys/Applications/Pelorin4Manager.app")));
        EXPECT_TRUE(logged("Error updating!"));
        auto lines = manager->log().LogLines();
        auto at = std::find(lines.begin(), lines.end(), "Error updating!");
        ASSERT_NE(at + 1, lines.end());
        EXPECT_EQ((at + 1)->rfind("The update was not installed: ", 0), 0u) << *(at + 1);
        ASSERT_NE(prompt("Error"), nullptr);
        EXPECT_EQ(prompt("Error")->text,
                  "The manager update could not be retrieved. Please download the latest "
                  "version manually from the the Brennox web site under \"Downloads\".");
        EXPECT_TRUE(view.ended);
        EXPECT_FALSE(logged("SHELL: Install new PM"));
        manager.reset();
    }
}

TEST_F(StartupChecksTest, DecliningTheUpdateEndsTheProgramWithoutFurtherChecks) {
    offerUpdate(key.sign(archive));
    view.answers = {2};
    EXPECT_FALSE(startAndShow());
    EXPECT_TRUE(view.ended);
    EXPECT_EQ(requested("pl4_man.zip"), 0);
    EXPECT_EQ(requested("promotion.txt"), 0);
    EXPECT_FALSE(logged("GUI Init Completed"));
}

TEST_F(StartupChecksTest, ALinuxManagerInItsBundleFolderIsCopiedAndUpdatedWhereItRuns) {
    // The manager as a Linux build is installed: a folder named like a bundle.
    const std::string bundle = dir.file("opt/Pelorin4Manager.app");
    writeFile(bundle + "/pelorin-manager", "manager 1.2.7");
    fs::permissions(bundle + "/pelorin-manager", fs::perms::owner_all);
    ASSERT_TRUE(startAndShow(bundle + "/pelorin-manager"));
    const std::string copy =
        home("/Library/Application Support/Pelorin4Install/Pelorin4Manager.app");
    EXPECT_EQ(readFile(copy + "/pelorin-manager"), "manager 1.2.7");
    EXPECT_EQ(ModeOf(copy + "/pelorin-manager"), 0755u);
    manager.reset();

    view = FakeView{};
    offerUpdate(key.sign(archive));
    view.answers = {1};
    EXPECT_FALSE(startAndShow(bundle + "/pelorin-manager"));
    EXPECT_TRUE(logged("Removing existing PM"));
    EXPECT_EQ(readFile(bundle + "/Contents/MacOS/Pelorin4Manager"), "manager 1.2.8")
        << "the new manager replaced the folder it runs from";
    EXPECT_FALSE(fs::exists(bundle + "/pelorin-manager"));
    EXPECT_FALSE(fs::exists(dir.file("sys/Applications/Pelorin4Manager.app")));
}

TEST(LocateManagerTest, TheBundleAndWhereAnUpdateGoes) {
    struct Case {
        const char* executable;
        const char* bundle;
        const char* updateFolder;
    } cases[] = {
        {"/Applications/Pelorin4Manager.app/Contents/MacOS/Pelorin4Manager",
         "/Applications/Pelorin4Manager.app", "/Applications"},
        {"/home/u/Downloads/X.app/Contents/MacOS/Pelorin4Manager", "/home/u/Downloads/X.app",
         "/Applications"},
        {"/opt/Pelorin4Manager.app/pelorin-manager", "/opt/Pelorin4Manager.app", "/opt"},
        {"/opt/Other.app/pelorin-manager", "/opt/Other.app", "/Applications"},
        {"/work/main/build/pelorin-manager", "", "/Applications"},
    };
    for (const Case& c : cases) {
        ManagerPlacement p = LocateManager(c.executable, "/Applications");
        EXPECT_EQ(p.bundle, c.bundle) << c.executable;
        EXPECT_EQ(p.updateFolder, c.updateFolder) << c.executable;
    }
}

} // namespace
