// The checks when the window is first shown, against a local static folder:
// server status, the signed self-update, announcement, global settings, home
// screen and notices.
#include "app/Manager.h"
#include "app/ManagerBundle.h"
#include "base/IniFile.h"
#include "engine/http/RequestPool.h"

#include "FakeView.h"
#include "HttpsTestServer.h"
#include "LocalSettings.h"
#include "ManagerRun.h"
#include "TempDir.h"
#include "TestSigningKey.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using namespace pelorin::base;
using namespace pelorin::app;

namespace fs = std::filesystem;

namespace {

// Serves a folder of files from memory and runs a real Manager against it. The default files
// describe a server with nothing new, so a test changes just what it is about, calls
// startAndShow() and then looks at the prompts, the log, the request counts and the files on disk.
class StartupChecksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& s = server.server();
        s.Get("/probe", [](const httplib::Request&, httplib::Response&) {});
        s.Get(R"(/static/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.matches[1];
            bool hold = false;
            {
                // The lock covers the comparison alone. Held through the wait below, it would
                // block serve(), requested() and the other answers.
                std::lock_guard lock(mutex);
                hold = name == held;
            }
            if (hold) {
                // Unanswered until the test lets go (or a generous limit).
                heldAsked = true;
                // At most 1000 rounds of 10 ms, ten seconds, after which the answer goes out
                // anyway and a failing test can still end.
                for (int i = 0; i < 1000 && !released; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::lock_guard lock(mutex);
            // Counted before the lookup, so a file that is not there counts too. A held request is
            // counted after its wait.
            ++requests[name];
            if (name == endless) {
                // Four times the picture cap, as fast as the line goes.
                res.set_chunked_content_provider(
                    "image/jpeg", [](size_t offset, httplib::DataSink& sink) {
                        // Static, because the provider runs after this handler has returned and
                        // its locals are gone.
                        static const std::string block(64 * 1024, 'j');
                        // The offset is the number of bytes sent so far. Ending here lets a client
                        // that ignores its cap finish the download and fail the test instead of
                        // hanging it.
                        if (offset >= 4 * pelorin::engine::MaxPictureBytes) {
                            sink.done();
                            return true;
                        }
                        // A false result, as when the client has hung up, ends the transfer.
                        return sink.write(block.data(), block.size());
                    });
                return;
            }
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
        // Updates signed with the fixture's key verify against this one.
        settings.ManagerUpdatePublicKey = key.publicKeyBase64();
        // Filled without the lock, since no manager runs yet that could ask for a file.
        statics = {{"pm4mac.ver", "1.2.7\n"},
                   {"status4.txt", "OK\r\n"},
                   {"promotion.txt", "NONE"},
                   {"pm4.ini", "[General]\nHomeScreen=0\n"},
                   {"install.txt", "Read the quick start guide first."}};
        fs::create_directories(dir.file("sys/Applications"));
        // The archive is built once and read back as bytes, because the signatures are made over
        // exactly the bytes that are served.
        WriteZip(dir.file("pl4_man.zip"),
                 ZipBundle("Pelorin4Manager.app", "Pelorin4Manager", "manager 1.2.8"));
        archive = readFile(dir.file("pl4_man.zip"));
    }

    // An empty signature adds no .sig file, but does not remove one served before; a test that
    // needs it gone calls unserve() first.
    void offerUpdate(const std::string& signature) {
        serve("pm4mac.ver", "1.2.8");
        serve("pl4_man.zip", archive);
        if (!signature.empty())
            serve("pl4_man.zip.sig", signature);
    }

    // The path has to start with a slash, since it is appended as it is.
    std::string home(const std::string& path = "") const { return dir.file("home") + path; }
    std::string installer(const std::string& file) const {
        return home("/Music/Pelorin4/Installer/" + file);
    }

    // Starts the manager and shows its window; the result of shown().
    bool startAndShow(const std::string& exe = "") {
        // Assigning builds the new manager before the old one is destroyed, and both would share
        // the view and the store. Tests that start several therefore reset the pointer in between.
        // The default executable lies outside a bundle folder.
        manager = std::make_unique<Manager>(
            settings,
            StartupEnvironment{exe.empty() ? dir.file("app/pelorin-manager") : exe, home(), {}},
            view, view, store);
        EXPECT_TRUE(Create(*manager));
        return Shown(*manager);
    }

    // Gives the first prompt with this header, or null. The pointer goes into view.prompts, so it
    // must not be used after the view is replaced or shows another prompt.
    const FakeView::Prompt* prompt(const std::string& header) const {
        for (const auto& p : view.prompts)
            if (p.header == header)
                return &p;
        return nullptr;
    }
    // The server's threads read the files under the lock, and a request of
    // an earlier window may still be answered while a test changes them.
    void serve(const std::string& name, std::string body) {
        std::lock_guard lock(mutex);
        statics[name] = std::move(body);
    }
    void unserve(const std::string& name) {
        std::lock_guard lock(mutex);
        statics.erase(name);
    }
    int requested(const std::string& name) {
        std::lock_guard lock(mutex);
        // A name that was not asked for reads as 0.
        return requests[name];
    }

    std::mutex mutex;
    std::string held;    // a static file whose answer waits for `released`; under mutex
    std::string endless; // a static file whose body never ends; under mutex
    // Set by a server thread and read by the test; `released` goes the other way. Both are atomic
    // because the wait runs without the mutex.
    std::atomic<bool> heldAsked{false};
    std::atomic<bool> released{false};
    std::map<std::string, std::string> statics; // under mutex once the server answers
    std::map<std::string, int> requests;
    TestSigningKey key;
    std::string archive;
    // Declared after the maps, the mutex and the flags that its handlers use, and so destroyed
    // before them.
    HttpsTestServer server;
    TempDir dir;
    ProgramSettings settings;
    FakeView view;
    MemoryCredentialStore store;
    // Declared last and so destroyed first, while the settings, view and store it was given still
    // exist.
    std::unique_ptr<Manager> manager;
};

// Versions are dotted numbers compared field by field; anything else offers
// nothing, and only a strictly newer version is offered.
TEST(UpdateOfferedTest, ComparesDottedNumbersFieldByField) {
    struct Case {
        const char* mine;
        const char* served;
        VersionVerdict verdict;
    } cases[] = {
        {"1.2.7", "1.2.8", VersionVerdict::Newer},
        {"1.2.7", "1.2.10", VersionVerdict::Newer},
        {"1.2.7", "1.3", VersionVerdict::Newer},
        {"1.2.7", "2", VersionVerdict::Newer},
        {"1.2.7", "1.2.7.1", VersionVerdict::Newer},
        {"1.2.7", "1.2.07", VersionVerdict::NotNewer},
        {"1.2.7", "1.2.7", VersionVerdict::NotNewer},
        {"1.2.7", "1.2.7.0", VersionVerdict::NotNewer},
        {"1.2.7", "1.2", VersionVerdict::NotNewer},
        {"1.2.7", "1.2.6", VersionVerdict::NotNewer},
        {"1.2.10", "1.2.9", VersionVerdict::NotNewer},
        {"1.2.10", "1.2.11", VersionVerdict::Newer},
        {"1.2.7", "1.2.7-beta", VersionVerdict::NotAVersion},
        {"1.2.7", "1.2.7a", VersionVerdict::NotAVersion},
        {"1.2.7", "9", VersionVerdict::Newer},
        {"1.2.7", "A", VersionVerdict::NotAVersion},
        {"1.2.7", "", VersionVerdict::NotAVersion},
        {"1.2.7", "1..8", VersionVerdict::NotAVersion},
        {"1.2.7", ".8", VersionVerdict::NotAVersion},
        {"1.2.7", "1.2.", VersionVerdict::NotAVersion},
        {"1.2.7", " 1.2.8", VersionVerdict::NotAVersion},
        {"1.2.7", "+1.2.8", VersionVerdict::NotAVersion},
        {"1.2.7", "1.2.9999999999", VersionVerdict::NotAVersion}, // a field past 9 digits
        {"1.2.7", "1.2.999999999", VersionVerdict::Newer},
        {"1.2.7", "1.0.0.0.0.0.0.9", VersionVerdict::NotNewer},
        {"1.2.7", "1.0.0.0.0.0.0.0.9", VersionVerdict::NotAVersion}, // past 8 fields
        {"1.2.7", "1.2.7\n", VersionVerdict::NotAVersion},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareManagerVersion(c.mine, c.served), c.verdict)
            << c.mine << " against " << c.served;
        // An offer needs the verdict Newer; text that is no version must come out as no offer,
        // just like an older one.
        EXPECT_EQ(UpdateOffered(c.mine, c.served), c.verdict == VersionVerdict::Newer)
            << c.mine << " against " << c.served;
    }
}

// A version file that holds no version is said in the log; nothing is offered.
TEST_F(StartupChecksTest, AVersionFileThatIsNoVersionOffersNothing) {
    serve("pm4mac.ver", "1.2.8-beta");
    ASSERT_TRUE(startAndShow());
    EXPECT_EQ(prompt("Update"), nullptr);
    EXPECT_TRUE(Logged(*manager, "The server's manager version \"1.2.8-beta\" is not a version "
                                 "of dotted numbers; no update is offered"));
    EXPECT_TRUE(Logged(*manager, "GUI Init Completed"));
}

// The version file cannot be fetched: its error is no version, nothing is
// offered and the start goes on.
TEST_F(StartupChecksTest, AVersionFileThatCannotBeFetchedOffersNothing) {
    // The server now answers 404 with the body "Not Found", which must not be read as a version.
    unserve("pm4mac.ver");
    ASSERT_TRUE(startAndShow());
    EXPECT_EQ(prompt("Update"), nullptr);
    EXPECT_FALSE(Logged(*manager, "Manager update"));
}

// Nothing is changed in the fixture, so the start runs through to "GUI Init Completed". Other
// tests take the absence of that line as proof that a start ended early.
TEST_F(StartupChecksTest, AnUpToDateManagerRunsEveryCheck) {
    ASSERT_TRUE(startAndShow());
    EXPECT_TRUE(Logged(*manager, "Status sync: OK"));
    EXPECT_TRUE(Logged(*manager, "Manager version check"));
    EXPECT_TRUE(Logged(*manager, "Retrieving global settings"));
    EXPECT_TRUE(Logged(*manager, "GUI Init Completed"));
    EXPECT_FALSE(view.banner.has_value()) << "NONE hides the banner";
    EXPECT_EQ(manager->installerIni().readString("General", "Version", ""), "1.2.7");
    // A new installation gets its notice.
    EXPECT_TRUE(Logged(*manager, "State: New Installation"));
    // Ends the test here if the prompt is missing, before the next line follows the pointer.
    ASSERT_NE(prompt("INFORMATION"), nullptr);
    EXPECT_EQ(prompt("INFORMATION")->text, "Read the quick start guide first.");
    EXPECT_EQ(prompt("Update"), nullptr);
}

// The pelorin4.ini in the home folder is what makes the installation count as present. The server
// has no messages.txt, so the request gets a 404, and the start must succeed all the same.
TEST_F(StartupChecksTest, AnExistingInstallationGetsNoNoticeButAsksForMessages) {
    writeFile(home("/Music/Pelorin4/pelorin4.ini"), "[General]\nGUIScale=5\n");
    ASSERT_TRUE(startAndShow());
    EXPECT_TRUE(Logged(*manager, "State: Installation Present"));
    EXPECT_EQ(prompt("INFORMATION"), nullptr);
    EXPECT_EQ(requested("messages.txt"), 1);
}

// A line end after OK is ignored but its letter case is not: "OK\n" goes on, while "ok" closes the
// window. The refused text is shown to the user as it was served.
TEST_F(StartupChecksTest, AServerStatusOtherThanOkIsShownAndClosesTheWindow) {
    struct Case {
        const char* status;
        bool closes;
    } cases[] = {{"OK\n", false}, {"ok", true}, {"Maintenance until 14:00", true}};
    for (const Case& c : cases) {
        // A fresh view, or the prompt and the closed window of an earlier case would still be
        // there.
        view = FakeView{};
        serve("status4.txt", c.status);
        EXPECT_EQ(startAndShow(), !c.closes) << c.status;
        EXPECT_EQ(view.windowClosed, c.closes) << c.status;
        EXPECT_EQ(view.controls.connect, !c.closes) << c.status;
        const FakeView::Prompt* p = prompt("SERVER STATUS");
        EXPECT_EQ(p != nullptr, c.closes) << c.status;
        if (p) {
            EXPECT_EQ(p->text, c.status);
        }
        EXPECT_EQ(Logged(*manager, "GUI Init Completed"), !c.closes) << c.status;
        manager.reset();
    }
}

// The window closes while a check waits for its answer: the checks end there,
// as the window's end and not as a failure, and nothing after them runs.
TEST_F(StartupChecksTest, AWindowClosedWhileACheckWaitsEndsTheChecksThere) {
    // Each row closes the window during one request and names what would betray that the checks
    // went on: a request for a later file, or a line in the log.
    struct Case {
        const char* waiting;  // the answer the close comes during
        const char* notAsked; // the file of the check after it
        const char* notLogged;
    } cases[] = {{"promotion.txt", "pm4.ini", "Retrieving global settings"},
                 {"pm4.ini", "install.txt", "Could not retrieve manager profile"},
                 {"install.txt", "messages.txt", "GUI Init Completed"}};
    for (const Case& c : cases) {
        // Setup
        view = FakeView{};
        {
            // The server's threads read both; an answer of the case before
            // may still be on its way.
            std::lock_guard lock(mutex);
            // The counts start again for each case, since an earlier one may have asked for the
            // file that must not be asked for now.
            requests.clear();
            held = c.waiting;
        }
        fs::remove(home("/Music/Pelorin4/pelorin4.ini")); // a new installation: its notice is asked
        heldAsked = false;
        released = false;
        // Not done through startAndShow(), which returns the result of shown(); here the test has
        // to act before there is a result.
        manager = std::make_unique<Manager>(
            settings, StartupEnvironment{dir.file("app/pelorin-manager"), home(), {}}, view, view,
            store);
        ASSERT_TRUE(Create(*manager));

        // Action: the window goes once the answer is being waited for.
        bool goOn = true;
        // goOn starts as true, so a callback that does not come fails the test just like one that
        // reports success.
        manager->shown([&goOn](bool done) { goOn = done; });
        manager->settle([this] { return heldAsked.load(); });
        // Lets the server thread answer now instead of sitting out its ten seconds.
        released = true;

        // Verify
        EXPECT_TRUE(heldAsked.load()) << c.waiting;
        EXPECT_FALSE(goOn) << c.waiting;
        EXPECT_EQ(requested(c.notAsked), 0) << c.waiting;
        EXPECT_FALSE(Logged(*manager, c.notLogged)) << c.waiting;
        EXPECT_FALSE(Logged(*manager, "GUI Init Completed")) << c.waiting;
        // This line would mean that the closing was taken for a failure of the checks.
        EXPECT_EQ(LoggedStartingWith(*manager, "Start-up checks ended"), 0) << c.waiting;
        EXPECT_EQ(prompt("INFORMATION"), nullptr) << c.waiting;
        EXPECT_FALSE(view.banner.has_value()) << c.waiting;
        // The callback refers to goOn, so the manager has to go before that variable does.
        manager.reset();
    }
    std::lock_guard lock(mutex);
    held.clear();
}

// The optional keeps two results apart: no banner for NONE, and a banner with empty text for an
// empty file.
TEST_F(StartupChecksTest, TheBannerShowsAnyTextButNone) {
    struct Case {
        const char* served;
        std::optional<std::string> banner;
    } cases[] = {{"NONE", std::nullopt},
                 {"Summer sale: 30% off", std::string("Summer sale: 30% off")},
                 {"", std::string("")}};
    for (const Case& c : cases) {
        view = FakeView{};
        serve("promotion.txt", c.served);
        ASSERT_TRUE(startAndShow());
        EXPECT_EQ(view.banner, c.banner) << c.served;
        manager.reset();
    }
}

// The first start finds 3 on both sides and fetches nothing. The second finds 4 against the
// recorded 3, fetches the picture and records the 4.
TEST_F(StartupChecksTest, ANewerHomeScreenIsFetchedOnceAndRecorded) {
    writeFile(installer("installer.ini"), "[General]\nHomeScreen=3\n");
    serve("pm4.ini", "[General]\nHomeScreen=3\n");
    serve("pm4.jpg", "JPEG bytes");
    ASSERT_TRUE(startAndShow());
    EXPECT_EQ(requested("pm4.jpg"), 0);
    EXPECT_TRUE(view.homePictures.empty());
    manager.reset();

    serve("pm4.ini", "[General]\nHomeScreen=4\n");
    ASSERT_TRUE(startAndShow());
    EXPECT_TRUE(Logged(*manager, "Updating home screen"));
    // The count runs over both starts, so 1 also shows that the first did not ask.
    EXPECT_EQ(requested("pm4.jpg"), 1);
    EXPECT_EQ(readFile(installer("homescreen.jpg")), "JPEG bytes");
    EXPECT_EQ(view.homePictures, std::vector<std::string>{installer("homescreen.jpg")});
    // Read from disk by a separate IniFile while the manager still exists, so the value cannot
    // have waited for the manager's end to be written.
    EXPECT_EQ(IniFile(installer("installer.ini")).readInteger("General", "HomeScreen", 0), 4)
        << "written to disk at once";
}

// The picture needs no entry among the served files, because the handler checks for the endless
// name before it looks the file up.
TEST_F(StartupChecksTest, AnEndlessHomeScreenStopsAtItsCapAndLeavesNoFile) {
    serve("pm4.ini", "[General]\nHomeScreen=4\n");
    {
        std::lock_guard lock(mutex);
        endless = "pm4.jpg";
    }
    ASSERT_TRUE(startAndShow());

    EXPECT_TRUE(Logged(*manager, "DLD ERROR CMD=1: Response too large: more than " +
                                     std::to_string(pelorin::engine::MaxPictureBytes) +
                                     " bytes @ Downloading..."));
    EXPECT_FALSE(fs::exists(installer("homescreen.jpg")));
    EXPECT_EQ(IniFile(installer("installer.ini")).readInteger("General", "HomeScreen", 0), 4)
        << "not asked for again until the number grows";
}

TEST_F(StartupChecksTest, ASignedUpdateIsInstalledAndTheProgramEnds) {
    // The signature covers the version together with the archive. The line feed stands for the
    // line end such a file usually has and must not spoil the check.
    offerUpdate(key.updateSignatureBase64("1.2.8", archive) + "\n");
    // Answer 1 is the first button, "Yes, download it"; 2 is the second, which closes the manager.
    view.answers = {1};
    // The result is false after a successful update too: the program ends so that the new manager
    // can be opened.
    EXPECT_FALSE(startAndShow());

    const std::string installed = dir.file("sys/Applications/Pelorin4Manager.app");
    EXPECT_EQ(readFile(installed + "/Contents/MacOS/Pelorin4Manager"), "manager 1.2.8");
    EXPECT_EQ(ModeOf(installed + "/Contents/MacOS/Pelorin4Manager"), 0755u);
    EXPECT_TRUE(Logged(*manager, "Updating manager..."));
    EXPECT_TRUE(Logged(*manager, "SHELL: Install new PM"));
    EXPECT_TRUE(Logged(*manager, "Updated PM."));
    ASSERT_NE(prompt("Update"), nullptr);
    EXPECT_EQ(prompt("Update")->text, "A new version of the manager is available (1.2.8)");
    EXPECT_EQ(prompt("Update")->first, "Yes, download it");
    EXPECT_EQ(prompt("Update")->second, "No, close the manager instead");
    ASSERT_NE(prompt("Information"), nullptr);
    EXPECT_EQ(prompt("Information")->text, "The manager has been updated and will now close. "
                                           "Please re-open the manager to continue.\".");
    EXPECT_TRUE(view.ended);
    EXPECT_FALSE(Logged(*manager, "GUI Init Completed"));
}

// Download and signature are good here, and just the last step fails. The program still ends, but
// with an error in place of the message that it was updated.
TEST_F(StartupChecksTest, AnUpdateTheElevatedStepCannotPlaceIsNotCalledInstalled) {
    offerUpdate(key.updateSignatureBase64("1.2.8", archive) + "\n");
    // A file where the Applications folder belongs: the move fails.
    fs::remove_all(dir.file("sys/Applications"));
    writeFile(dir.file("sys/Applications"), "not a folder");
    view.answers = {1};
    EXPECT_FALSE(startAndShow());

    EXPECT_TRUE(Logged(*manager, "Error installing PM!"));
    EXPECT_EQ(prompt("Information"), nullptr) << "no claim that the manager was updated";
    ASSERT_NE(prompt("Error"), nullptr);
    // Compares the beginning alone, since the reason that follows depends on the system.
    EXPECT_EQ(prompt("Error")->text.rfind("The manager update could not be installed: ", 0), 0u);
    EXPECT_TRUE(view.ended);
}

TEST_F(StartupChecksTest, AnUpdateWithoutAValidSignatureIsNeverInstalled) {
    TestSigningKey otherKey;
    std::string tampered = archive;
    // One flipped bit in the middle: the length stays the same and the content no longer matches
    // the signature.
    tampered[tampered.size() / 2] ^= 0x01;
    struct Case {
        const char* name;
        std::string archive;
        std::string signature; // empty: no .sig on the server
        std::string publicKey;
    } cases[] = {
        {"TamperedArchive", tampered, key.updateSignatureBase64("1.2.8", archive) + "\n",
         key.publicKeyBase64()},
        {"WrongKey", archive, otherKey.updateSignatureBase64("1.2.8", archive) + "\n",
         key.publicKeyBase64()},
        {"NoSignature", archive, "", key.publicKeyBase64()},
        // An older signed archive served as the offered version.
        {"SignedAsAnotherVersion", archive, key.updateSignatureBase64("1.2.6", archive) + "\n",
         key.publicKeyBase64()},
        {"SignatureOverTheBareArchive", archive, key.signatureBase64(archive) + "\n",
         key.publicKeyBase64()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view = FakeView{};
        // Without this the case "NoSignature" would find the signature left by the case before it.
        unserve("pl4_man.zip.sig");
        offerUpdate(c.signature);
        // Has to follow offerUpdate(), which serves the genuine archive under the same name.
        serve("pl4_man.zip", c.archive);
        settings.ManagerUpdatePublicKey = c.publicKey;
        view.answers = {1};
        EXPECT_FALSE(startAndShow());

        EXPECT_FALSE(fs::exists(dir.file("sys/Applications/Pelorin4Manager.app")));
        EXPECT_TRUE(Logged(*manager, "Error updating!"));
        auto lines = manager->log().LogLines();
        auto at = std::find(lines.begin(), lines.end(), "Error updating!");
        ASSERT_NE(at + 1, lines.end());
        // The line right after "Error updating!" gives the reason; its beginning is fixed and the
        // rest differs by case.
        EXPECT_EQ((at + 1)->rfind("The update was not installed: ", 0), 0u) << *(at + 1);
        ASSERT_NE(prompt("Error"), nullptr);
        EXPECT_EQ(prompt("Error")->text,
                  "The manager update could not be verified. Please download the latest "
                  "version manually from the the Brennox web site under \"Downloads\".");
        EXPECT_TRUE(view.ended);
        // The refusal has to come before the install command is started, not as a failure of it.
        EXPECT_FALSE(Logged(*manager, "SHELL: Install new PM"));
        manager.reset();
    }
}

// The prompt says "retrieved" where a bad signature says "verified", so the user can tell a failed
// download from a rejected one. The program ends in both cases.
TEST_F(StartupChecksTest, AnUpdateThatCannotBeDownloadedCouldNotBeRetrieved) {
    offerUpdate(key.updateSignatureBase64("1.2.8", archive) + "\n");
    // Nothing listens there: the download fails.
    settings.ManagerDownloadUrl = "https://127.0.0.1:1/pl4_man.zip";
    view.answers = {1};
    EXPECT_FALSE(startAndShow());

    EXPECT_TRUE(Logged(*manager, "Error updating!"));
    ASSERT_NE(prompt("Error"), nullptr);
    EXPECT_EQ(prompt("Error")->text,
              "The manager update could not be retrieved. Please download the latest "
              "version manually from the the Brennox web site under \"Downloads\".");
    EXPECT_TRUE(view.ended);
}

// Without a key no downloaded manager could be installed: offering it would
// only end the program. A key that could be satisfied by a forgery is no key.
TEST_F(StartupChecksTest, WithoutAUsableKeyAnOfferedVersionIsOnlyLogged) {
    struct Case {
        const char* name;
        std::string publicKey;
    } cases[] = {
        {"NoKeyConfigured", ""},
        {"IdentityAsKey", Base64(std::string("\x01", 1) + std::string(31, '\0'))},
        {"AllZeroKey", Base64(std::string(32, '\0'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view = FakeView{};
        // A validly signed update is on offer, so the configured key is the one thing that stops
        // it.
        offerUpdate(key.updateSignatureBase64("1.2.8", archive) + "\n");
        settings.ManagerUpdatePublicKey = c.publicKey;
        EXPECT_TRUE(startAndShow());

        EXPECT_TRUE(
            Logged(*manager, "Manager update 1.2.8 available; this build has no key to verify it"));
        EXPECT_EQ(prompt("Update"), nullptr);
        EXPECT_FALSE(view.ended);
        // The decision falls before the download: the archive is not even asked for.
        EXPECT_EQ(requested("pl4_man.zip"), 0);
        EXPECT_TRUE(Logged(*manager, "GUI Init Completed"));
        EXPECT_EQ(manager->installerIni().readString("General", "Version", ""), "1.2.7");
        manager.reset();
    }
}

// The banner text is the next thing that would be requested, so no request for promotion.txt shows
// that the checks stopped at the prompt.
TEST_F(StartupChecksTest, DecliningTheUpdateEndsTheProgramWithoutFurtherChecks) {
    offerUpdate(key.updateSignatureBase64("1.2.8", archive) + "\n");
    view.answers = {2};
    EXPECT_FALSE(startAndShow());
    EXPECT_TRUE(view.ended);
    EXPECT_EQ(requested("pl4_man.zip"), 0);
    EXPECT_EQ(requested("promotion.txt"), 0);
    EXPECT_FALSE(Logged(*manager, "GUI Init Completed"));
}

TEST_F(StartupChecksTest, ALinuxManagerInItsBundleFolderIsCopiedAndUpdatedWhereItRuns) {
    // The manager as a Linux build is installed: a folder named like a bundle.
    const std::string bundle = dir.file("opt/Pelorin4Manager.app");
    writeFile(bundle + "/pelorin-manager", "manager 1.2.7");
    // Owner rights alone, 0700. The copy is expected with 0755, so its mode is set and not carried
    // over from the source.
    fs::permissions(bundle + "/pelorin-manager", fs::perms::owner_all);
    ASSERT_TRUE(startAndShow(bundle + "/pelorin-manager"));
    // The first start, with no update on offer, leaves a copy of the running bundle under the home
    // folder.
    const std::string copy =
        home("/Library/Application Support/Pelorin4Install/Pelorin4Manager.app");
    EXPECT_EQ(readFile(copy + "/pelorin-manager"), "manager 1.2.7");
    EXPECT_EQ(ModeOf(copy + "/pelorin-manager"), 0755u);
    manager.reset();

    // The second start has an update on offer and runs from the same folder.
    view = FakeView{};
    offerUpdate(key.updateSignatureBase64("1.2.8", archive) + "\n");
    view.answers = {1};
    EXPECT_FALSE(startAndShow(bundle + "/pelorin-manager"));
    EXPECT_TRUE(Logged(*manager, "Removing existing PM"));
    EXPECT_EQ(readFile(bundle + "/Contents/MacOS/Pelorin4Manager"), "manager 1.2.8")
        << "the new manager replaced the folder it runs from";
    // The old program file is gone, so the folder was replaced as a whole and not merged with the
    // new bundle.
    EXPECT_FALSE(fs::exists(bundle + "/pelorin-manager"));
    EXPECT_TRUE(Logged(*manager, "Updated PM."));
    // The update went to the folder that holds the running bundle, not to the general Applications
    // folder.
    EXPECT_FALSE(fs::exists(dir.file("sys/Applications/Pelorin4Manager.app")));
}

// A bundle is recognized with the program in Contents/MacOS or directly in the .app folder;
// otherwise its path is empty. An update goes next to the bundle if the program lies directly in a
// folder named Pelorin4Manager.app: /opt/Pelorin4Manager.app gives /opt. The other rows, such as
// /opt/Other.app, give the Applications folder passed in.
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
