/*
 * Drives whole Connects of a Manager against a local HTTPS server that plays the product server
 * and its mirrors, then checks what the fake view, the log and the job table hold. The fixture's
 * data members are that server's script: a test changes the catalog, the manifests, the failing
 * commands or the mirrors, writes installer.ini, and only then builds a Manager with started().
 * Connect, Options, Install, row actions and bulk buttons follow, and the tests read the outcome
 * from the view and from the Manager's own state. Parameterised classes reuse the same fixture for
 * failed requests, malformed catalogs and offline packages. The disk space figures are also tested
 * without a server, by calling SpaceForRun on a hand-filled JobTable.
 */
#include "app/Manager.h"
#include "base/TextUtil.h"
#include "server/ServerRequests.h"

#include "CommaLocale.h"
#include "FakeView.h"
#include "HttpsTestServer.h"
#include "LocalSettings.h"
#include "ManagerRun.h"
#include "ParamName.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>

using namespace pelorin::base;
using namespace pelorin::model;
using namespace pelorin::engine;
using namespace pelorin::server;
using namespace pelorin::app;

namespace fs = std::filesystem;

namespace {

// The row numbers used throughout come from the order of these sections: PL4 is row 0, GrooveKit
// 1, Legacy 2 and Soon 3, while WinOnly gets no row. Inserting a section shifts the rows and the
// job slots behind it. Soon has no manifest and a Status other than OK, so its status text is
// shown in place of a selector.
const char* const Catalog = R"([PL4]
macName=Pelorin 4
macManifest=pl4main
Status=OK
[GrooveKit]
Name=Groove Kit
Manifest=groove
Status=OK
New=250
[Legacy]
Name=Legacy Pack
Manifest=legacy
Status=OK
[Soon]
Name=Future Pack
Status=Coming in spring
[WinOnly]
Name=Windows Tools
Environment=2
Status=OK
)";

// Fills job slots 0 and 1. Against the default installer.ini, PL4_MAIN is 5 here and 4 on record,
// hence an update, while PL4_SOUNDS is 2 in both and counts as installed. Size is in kB.
const char* const Pl4Manifest = R"([General]
Version=412
[PL4_MAIN]
Name=Pelorin 4 Engine
Version=5
Size=1024
Location=1:pl4/main
[PL4_SOUNDS]
Name=Pelorin 4 Sounds
IsSoundSet=1
Version=2
Size=512
Location=1:pl4/sounds
)";

// Fills job slot 2. The default installer.ini has no GROOVE_MAIN entry, so this package is a fresh
// install. Its Location begins with 3 and not 1, which makes its address a server command and not
// a file under the locations list.
const char* const GrooveManifest = R"([General]
Version=7
[GROOVE_MAIN]
Name=Groove Kit
Version=3
Size=2048
Location=3:groove_main
PID=77
)";

// Fills job slot 3. Version 1 equals the recorded one, so this is the product with nothing to do,
// until a repair or a reinstallation is chosen for it.
const char* const LegacyManifest = R"([General]
Version=1
[LEGACY_MAIN]
Name=Legacy Pack
Version=1
Size=100
Location=1:legacy/main
)";

// What a web server sends with an error status: a page for a browser.
const char* const ErrorPage = "<!DOCTYPE html><html><head><title>500 Internal Server Error</title>"
                              "</head><body><h1>Internal Server Error</h1><p>OK</p></body></html>";

// The handlers read the members at the moment a request arrives, not when they are registered, so
// a test can still change the script after SetUp has started the server.
class ConnectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto& s = server.server();
        s.Get("/probe", [](const httplib::Request&, httplib::Response&) {});
        s.Get("/pl4_main.php", [this](const httplib::Request& req, httplib::Response& res) {
            // Held for the whole answer: requests may be served on several threads at once, and
            // they share eids and the manifests map, which even a lookup can change.
            std::lock_guard lock(mutex);
            const std::string com = req.get_param_value("COM");
            // The parameter arrives already URL-decoded, so what is kept here is the identifier
            // the server understood, not the escaped form that was sent.
            eids.push_back(req.get_param_value("EID"));
            // Looked at before any normal answer is built, so a failing command gives an error
            // page whatever the catalog or manifests say. For command 11 the failure can also be
            // limited to single manifest names.
            if (com == failingCom ||
                (com == "11" && failingManifests.count(req.get_param_value("MID")))) {
                res.status = 500;
                res.set_content(ErrorPage, "text/html");
                return;
            }
            std::string body;
            // The login succeeds only on an exact match of the prefixed key. A key sent with stray
            // blanks or wrongly escaped characters therefore gets the refusal text, with status
            // 200: a refusal is an ordinary answer, not an HTTP error.
            if (com == "1")
                body = req.get_param_value("EID") == "PL4M" + acceptedKey
                           ? "OK[N=Jane Doe][E=jane@example.com][X=ignored]"
                           : "Your customer key is not valid.";
            else if (com == "3")
                body = "[Locations]\n1=" + server.url("/files/") + "\n[Priority]\nMode=1\n";
            else if (com == "10")
                body = catalog;
            else if (com == "11")
                body = manifests[req.get_param_value("MID")];
            res.set_content(body, "text/plain");
        });
        for (int i = 0; i < 3; ++i) {
            s.Get("/mirror" + std::to_string(i) + "/server_status.txt",
                  [this, i](const httplib::Request&, httplib::Response& res) {
                      // The error page has an "OK" in its body on purpose of this check: a client
                      // that only searched the text and ignored the status would count the mirror
                      // as up.
                      if (mirrorStatus != 200) {
                          res.status = mirrorStatus;
                          res.set_content(ErrorPage, "text/html");
                          return;
                      }
                      res.set_content(mirrorUp[i] ? "OK\n" : "MAINTENANCE", "text/plain");
                  });
        }
        server.start();

        settings = LocalSettings(server, dir);
        // Keyed by the manifest name in the catalog, not by the section name: GrooveKit asks for
        // "groove".
        manifests = {
            {"pl4main", Pl4Manifest}, {"groove", GrooveManifest}, {"legacy", LegacyManifest}};
        // Sets the recorded versions that decide each row's action: PL4_MAIN is one behind,
        // PL4_SOUNDS and LEGACY_MAIN are current, and GROOVE_MAIN is absent. The InstallAIOnly key
        // also matters, since a Connect without it opens the options first.
        installerIni("[General]\nInstallAIOnly=0\n"
                     "[Packages]\nPL4_MAIN=4\nPL4_SOUNDS=2\nLEGACY_MAIN=1\n");
        view.key = acceptedKey;
    }

    // Writes the complete file, so a test that replaces the default also drops the recorded
    // versions in [Packages], and its packages then count as not installed. Call it before
    // started().
    void installerIni(const std::string& text) {
        writeFile(dir.file("home/Music/Pelorin4/Installer/installer.ini"), text);
    }

    // Settings, store and free-space probe are handed over here, so a test sets them first. The
    // location of exe matters as well, because an offline package may lie in an Offline folder
    // beside the program. The startup check is an EXPECT since an ASSERT cannot be used in a
    // function that returns a value; the Manager is returned even when it fails.
    std::unique_ptr<Manager> started(FakeView& v, const std::string& exe) {
        auto m = std::make_unique<Manager>(settings, StartupEnvironment{exe, dir.file("home"), {}},
                                           v, v, store, SystemClock(), nullptr, freeSpace);
        EXPECT_TRUE(Create(*m));
        return m;
    }
    std::unique_ptr<Manager> started() { return started(view, dir.file("app/pelorin-manager")); }

    // RowActionChanged takes a position in the row's own list, and the lists differ from row to
    // row: Skip is position 1 for Pelorin 4 and missing for Legacy Pack. Gives -1 when the row
    // does not hold the item.
    static int itemIndex(const RowModel& row, RowAction item) {
        auto it = std::find(row.items.begin(), row.items.end(), item);
        return it == row.items.end() ? -1 : static_cast<int>(it - row.items.begin());
    }

    // Guards what the server's threads share with the test. A test that reads eids, or changes the
    // script after an earlier Connect, takes it too.
    std::mutex mutex;
    std::vector<std::string> eids;
    std::string acceptedKey = "KEY-4711";
    std::string catalog = Catalog;
    std::map<std::string, std::string> manifests;
    // One entry per mirror; a mirror that is down still answers 200, with a text other than OK.
    // mirrorStatus is the separate case of an HTTP error from every mirror.
    bool mirrorUp[3] = {true, true, true};
    std::string failingCom;                 // this command answers 500 with an error page
    std::set<std::string> failingManifests; // and these manifests
    int mirrorStatus = 200;
    // Members are destroyed in reverse order, so the server goes before the mutex and the data its
    // handlers read. Keep whatever a handler uses above this line.
    HttpsTestServer server;
    TempDir dir;
    ProgramSettings settings;
    FakeView view;
    MemoryCredentialStore store;
    // Defaults to the real disk. A test that depends on the amount of free space puts its own
    // function here before it calls started().
    FreeSpaceProbe freeSpace = pelorin::engine::SystemFreeBytes;
};

// Covers the four kinds of row in one Connect: an update, a new product, an up-to-date one and one
// that is only announced. Every expected figure follows from the manifests compared with the
// versions in the default installer.ini.
TEST_F(ConnectTest, EveryKindOfProductGetsItsRowAndTheVerdictCountsTheNewFiles) {
    CommaLocale german; // the verdict's figure is written with a point all the same
    ASSERT_TRUE(german.active())
        << "printf does not write 1.5 as \"1,5\": the German locale did not take effect (run.sh "
           "installs the locales package)";
    auto m = started();
    Connect(*m);

    EXPECT_EQ(view.customer, "Logged in as Jane Doe (jane@example.com)");
    ASSERT_EQ(view.rows.size(), 4u); // WinOnly is not offered by this manager
    const RowModel& pl4 = view.rows.at(0);
    EXPECT_EQ(pl4.name, "Pelorin 4");
    // One package behind is enough for the whole row to offer Update, even though PL4_SOUNDS is
    // current.
    EXPECT_EQ(pl4.items, (std::vector<RowAction>{RowAction::Update, RowAction::Skip}));
    EXPECT_EQ(pl4.Status, RowStatus::UpdateAvailable);
    const RowModel& groove = view.rows.at(1);
    EXPECT_EQ(groove.items, (std::vector<RowAction>{RowAction::Install, RowAction::Skip}));
    // The number is the catalog's New value, taken over as it stands.
    EXPECT_EQ(groove.newMarkerX, 250);
    EXPECT_EQ(groove.place.line, pl4.place.line + 1);
    const RowModel& legacy = view.rows.at(2);
    EXPECT_EQ(legacy.items, (std::vector<RowAction>{RowAction::UpToDate, RowAction::Repair,
                                                    RowAction::ReInstall}));
    EXPECT_EQ(legacy.style, RowStyle::Done);
    const RowModel& soon = view.rows.at(3);
    EXPECT_FALSE(soon.hasSelector);
    EXPECT_EQ(soon.statusText, "Coming in spring");

    // PL4_MAIN (1024 kB) and GROOVE_MAIN (2048 kB) differ from the record.
    EXPECT_EQ(m->connection().InstallSize(), 3072);
    // 3072 kB divided by 1024 gives 3.00MB. Under a comma locale a plain printf would give
    // "3,00MB", which is why the locale is switched for this test.
    EXPECT_EQ(view.statuses.back(), "New files available (3.00MB). Click [Start Install] to "
                                    "proceed with download and installation.");
    EXPECT_EQ(m->worker().LastAction(), view.statuses.back());
    EXPECT_TRUE(view.installEnabled);
    EXPECT_EQ(m->phase(), Phase::Connected);
    EXPECT_EQ(m->connection().ServerMode(), 1);
    EXPECT_FALSE(m->connection().Connecting());
    EXPECT_FALSE(view.busy);

    // Command 13 addresses carry the package identifier and the suffix-less DID.
    const TbxDownload& grooveJob = m->jobs()[2];
    // Slots are filled in catalog order, one per package: Pelorin 4 takes 0 and 1, so Groove Kit's
    // only package is in 2.
    EXPECT_EQ(grooveJob.dName, "GROOVE_MAIN");
    EXPECT_NE(grooveJob.URL.find("COM=13&EID=PL4MKEY-4711&PID=77&DID=groove_main"),
              std::string::npos)
        << grooveJob.URL;
    // "1:pl4/main" is resolved through entry 1 of the locations answer, which is the /files/
    // address, and the package extension is appended.
    EXPECT_EQ(m->jobs()[0].URL, server.url("/files/pl4/main.bxp4"));
}

// The blanks have to go before the identifier is built, since the server compares it exactly, and
// before the key is stored, or the next start would bring them back.
TEST_F(ConnectTest, AKeyWithSurroundingBlanksGivesTheSameAccountAsTheBareKey) {
    view.key = " \t" + acceptedKey + " \r\n";
    auto m = started();
    Connect(*m);
    EXPECT_EQ(view.customer, "Logged in as Jane Doe (jane@example.com)");
    EXPECT_EQ(m->state().EID, "PL4M" + acceptedKey);
    EXPECT_EQ(store.entry, acceptedKey);
}

// The only product is recorded at the version the server offers, so the job list has nothing to
// run and Start stays disabled.
TEST_F(ConnectTest, AnUpToDateAccountSaysSo) {
    catalog = "[Legacy]\nName=Legacy Pack\nManifest=legacy\nStatus=OK\n";
    auto m = started();
    Connect(*m);
    EXPECT_EQ(view.statuses.back(), "Your installation is up-to-date.");
    EXPECT_FALSE(view.installEnabled);
}

// Checks both directions: Skip takes the last runnable work away and disables Start, and choosing
// Install again restores the button together with the full 2048 kB.
TEST_F(ConnectTest, SkippingTheOnlyRowWithWorkDisablesStartInstallation) {
    catalog = "[GrooveKit]\nName=Groove Kit\nManifest=groove\nStatus=OK\n";
    auto m = started();
    Connect(*m);
    ASSERT_TRUE(view.installEnabled);
    // ActualInstallSize follows the chosen actions, so it falls to 0 here although the server
    // still offers the package.
    m->RowActionChanged(0, itemIndex(view.rows.at(0), RowAction::Skip));
    EXPECT_FALSE(view.installEnabled);
    EXPECT_EQ(view.styles.at(0), RowStyle::Done);
    EXPECT_EQ(m->connection().ActualInstallSize(), 0);
    m->RowActionChanged(0, itemIndex(view.rows.at(0), RowAction::Install));
    EXPECT_TRUE(view.installEnabled);
    EXPECT_EQ(m->connection().ActualInstallSize(), 2048);
}

// The line Connect ended with tells what Start Installation would fetch as
// the user changes the rows, not what the server offered.
TEST_F(ConnectTest, TheNewFilesLineFollowsTheRowActions) {
    const auto newFiles = [](const std::string& size) {
        return "New files available (" + size +
               "). Click [Start Install] to proceed with download and installation.";
    };
    // The steps build on each other, so their order matters. From 3072 kB, skipping Groove Kit
    // leaves 1024 kB, and reinstalling Legacy Pack adds 100 kB: 1124 / 1024 gives 1.10MB.
    auto m = started();
    Connect(*m);
    ASSERT_EQ(view.statuses.back(), newFiles("3.00MB"));
    const std::size_t groove = 1, legacy = 2;

    m->RowActionChanged(groove, itemIndex(view.rows.at(groove), RowAction::Skip));
    EXPECT_EQ(view.statuses.back(), newFiles("1.00MB")); // PL4_MAIN alone
    EXPECT_EQ(m->worker().LastAction(), view.statuses.back()) << "the timer draws it";

    m->RowActionChanged(legacy, itemIndex(view.rows.at(legacy), RowAction::ReInstall));
    EXPECT_EQ(view.statuses.back(), newFiles("1.10MB")); // and LEGACY_MAIN's 100 kB

    // This also withdraws the ReInstall chosen a moment ago for Legacy Pack, which has no Skip
    // item and falls back to UP-TO-DATE. The line then differs from the up-to-date verdict,
    // because work exists but none is selected.
    m->BulkClick(BulkAction::SkipAll);
    EXPECT_EQ(view.statuses.back(),
              "Nothing is chosen to install. Pick an action in a row to install it.");
    EXPECT_EQ(m->worker().LastAction(), view.statuses.back());

    // 1024 + 2048 + 100 = 3172 kB, or 3.10MB. PL4_SOUNDS is not in it: Pelorin 4 has no ReInstall
    // item and takes Update, which leaves its current package alone.
    m->BulkClick(BulkAction::ReinstallAll);
    EXPECT_EQ(view.statuses.back(), newFiles("3.10MB"));
}

// The mark "(installed)" is set per package, so a row that offers an update can still list a
// package that needs nothing. Sizes are kB divided by 1024: 512 becomes 0.50MB.
TEST_F(ConnectTest, EachRowListsItsPackagesWithVersionAndSize) {
    auto m = started();
    Connect(*m);
    EXPECT_EQ(view.rows.at(0).toolTip, "Pelorin 4 Engine: version 5, 1.00MB\n"
                                       "Pelorin 4 Sounds: version 2, 0.50MB (installed)");
    EXPECT_EQ(view.rows.at(1).toolTip, "Groove Kit: version 3, 2.00MB");
    EXPECT_EQ(view.rows.at(3).toolTip, "") << "a product without packages has no list";
}

TEST_F(ConnectTest, BulkButtonsPickTheFirstListedItemEachRowHolds) {
    auto m = started();
    Connect(*m);
    m->BulkClick(BulkAction::SkipAll);
    // PL4 and GrooveKit take SKIP, Legacy already shows UP-TO-DATE (its first item).
    EXPECT_EQ(view.selected.at(0), itemIndex(view.rows.at(0), RowAction::Skip));
    EXPECT_EQ(view.selected.at(1), itemIndex(view.rows.at(1), RowAction::Skip));
    // A row already showing the item the button wants gets no new selection, so the view has no
    // entry for it at all.
    EXPECT_EQ(view.selected.count(2), 0u);
    EXPECT_FALSE(view.installEnabled);

    // Rows without a ReInstall item take the one that gets their files installed: Update for
    // Pelorin 4, Install for Groove Kit.
    m->BulkClick(BulkAction::ReinstallAll);
    EXPECT_EQ(view.selected.at(0), itemIndex(view.rows.at(0), RowAction::Update));
    EXPECT_EQ(view.selected.at(1), itemIndex(view.rows.at(1), RowAction::Install));
    EXPECT_EQ(view.selected.at(2), itemIndex(view.rows.at(2), RowAction::ReInstall));
    EXPECT_TRUE(m->jobs()[3].NoCache); // LEGACY_MAIN downloads afresh
}

// A refusal is a valid answer, so the server's own sentence takes the place of the customer line.
// The outcome is Refused, kept apart from the LoginFailed of a request that went wrong.
TEST_F(ConnectTest, ARefusedLoginShowsTheServersTextAndBuildsNoRows) {
    view.key = "WRONG";
    auto m = started();
    Connect(*m);
    EXPECT_EQ(view.customer, "Your customer key is not valid.");
    EXPECT_TRUE(view.rows.empty());
    EXPECT_EQ(m->phase(), Phase::NotConnected);
    EXPECT_EQ(m->lastConnect(), ConnectOutcome::Refused);
    EXPECT_FALSE(m->connection().Connecting());
    // The status line is cleared, so no step of the abandoned Connect stays on it.
    EXPECT_EQ(view.statuses.back(), "");
}

// Nothing of an error page reaches the user: not the prompts, the status
// line, the customer line or the log.
void ExpectNoErrorPageShown(const FakeView& view, const Manager& m) {
    // Collects the texts from all four places before checking them. A single "<" is enough to
    // recognise the page, since its tags all begin with it; a message that is meant to contain
    // that character would fail here too.
    std::vector<std::string> shown = view.statuses;
    shown.push_back(view.customer);
    for (const auto& prompt : view.prompts)
        shown.push_back(prompt.text);
    for (const std::string& line : m.log().LogLines())
        shown.push_back(line);
    for (const std::string& text : shown) {
        EXPECT_EQ(text.find("<"), std::string::npos) << text;
    }
}

// With an error status the body must not be treated as a refusal text, or the page itself would
// end up in the customer line. The message is built from the status code and its standard reason
// instead.
TEST_F(ConnectTest, ALoginAnsweredWithAnErrorStatusSaysSoAndNotThePage) {
    failingCom = "1";
    auto m = started();
    Connect(*m);
    EXPECT_EQ(view.customer, "ERROR: The server answered 500 (Internal Server Error)");
    EXPECT_TRUE(view.rows.empty());
    EXPECT_EQ(m->phase(), Phase::NotConnected);
    EXPECT_EQ(m->lastConnect(), ConnectOutcome::LoginFailed) << "a failure, not a refused key";
    ExpectNoErrorPageShown(view, *m);
}

// One failing command and the step Connect was at when it failed. The step is the text that
// follows " @ " in the error prompt; name becomes part of the test's name, so it has to stay
// alphanumeric.
struct FailedRequest {
    std::string name;
    std::string com;
    std::string step; // the status line when it failed
};

// ConnectTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class FailedRequestTest : public ConnectTest,
                          public ::testing::WithParamInterface<FailedRequest> {};

// A catalog, locations or manifest request that failed was once read as an
// empty text: no rows, or rows proposing INSTALL, under "Your installation is
// up-to-date.".
TEST_P(FailedRequestTest, EndsConnectAsAFailureNeverAsAVerdict) {
    failingCom = GetParam().com;
    auto m = started();
    Connect(*m);

    // Fatal, because back() on an empty list is undefined.
    ASSERT_FALSE(view.prompts.empty());
    EXPECT_EQ(view.prompts.back().header, "CNC ERROR");
    const std::string& text = view.prompts.back().text;
    EXPECT_NE(text.find("could not be fetched: The server answered 500 (Internal Server Error)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" @ " + GetParam().step), std::string::npos) << text;
    EXPECT_NE(view.statuses.back().find("The server answered 500"), std::string::npos);
    // The whole history is searched, not only the last line: a verdict that appeared briefly and
    // was then overwritten by the error would be wrong as well.
    for (const std::string& status : view.statuses) {
        EXPECT_EQ(status.find("New files available"), std::string::npos);
    }
    EXPECT_EQ(
        std::count(view.statuses.begin(), view.statuses.end(), "Your installation is up-to-date."),
        0);
    EXPECT_EQ(m->phase(), Phase::NotConnected);
    EXPECT_FALSE(view.installEnabled);
    // Start being disabled is not enough. No job may be left that a run could pick up.
    EXPECT_FALSE(m->jobs().HasRunnableJob());
    ExpectNoErrorPageShown(view, *m);
}

// Manifest requests are not in this list, because a single failed manifest does not end a Connect;
// AFailedManifestLeavesItsProductOutAndTheOthersConnected covers them.
INSTANTIATE_TEST_SUITE_P(Requests, FailedRequestTest,
                         ::testing::Values(FailedRequest{"Locations", "3", "Downloading locations"},
                                           FailedRequest{"Catalog", "10",
                                                         "Downloading product catalog"}),
                         [](const auto& info) { return info.param.name; });

// A catalog answered with 200 that is no list of products: once read as
// "no rows", and the verdict called the account up-to-date.
struct CatalogBody {
    std::string name;
    std::string body;
    std::string problem; // empty: a catalog that connects
};

// The parameter's body replaces the whole catalog, always answered with status 200, so the verdict
// depends on the content alone.
class CatalogBodyTest : public ConnectTest, public ::testing::WithParamInterface<CatalogBody> {};

// The same problem text is expected in three forms: with the step appended in the prompt, bare on
// the status line, and with a full stop in the log. Changing the wording in one place breaks the
// other two checks.
TEST_P(CatalogBodyTest, OnlyACatalogThatNamesProductsConnects) {
    const CatalogBody& c = GetParam();
    catalog = c.body;
    auto m = started();
    Connect(*m);

    // The catalogs that do connect end here; the checks further down are for the rejected ones.
    if (c.problem.empty()) {
        EXPECT_EQ(m->lastConnect(), ConnectOutcome::Connected);
        EXPECT_EQ(m->phase(), Phase::Connected);
        EXPECT_FALSE(view.rows.empty());
        return;
    }
    EXPECT_EQ(m->lastConnect(), ConnectOutcome::Failed);
    EXPECT_EQ(m->phase(), Phase::NotConnected);
    ASSERT_FALSE(view.prompts.empty());
    EXPECT_EQ(view.prompts.back().header, "CNC ERROR");
    EXPECT_EQ(view.prompts.back().text, c.problem + " @ Downloading product catalog");
    EXPECT_EQ(view.statuses.back(), c.problem);
    const auto lines = m->log().LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.problem + "."), lines.end());
    for (const std::string& status : view.statuses)
        EXPECT_NE(status, "Your installation is up-to-date.");
    EXPECT_TRUE(view.rows.empty());
    EXPECT_FALSE(view.installEnabled);
}

// The web page contains a line "[PL4]", so a plain INI reader would find a product in it: it has
// to be recognised as a page first, despite its leading line break. The INI without products has
// keys but no section. In the last case a UTF-8 byte order mark stands before the first section
// and must not make the catalog invalid.
INSTANTIATE_TEST_SUITE_P(
    Bodies, CatalogBodyTest,
    ::testing::Values(
        CatalogBody{"Empty", "", "The product catalog is empty"},
        CatalogBody{"Blanks", " \r\n\t\r\n", "The product catalog is empty"},
        CatalogBody{"HtmlPage",
                    "\n<!DOCTYPE html>\n<html><body>\n[PL4]\nStatus=OK\n</body></html>\n",
                    "The product catalog is a web page, not a catalog"},
        CatalogBody{"IniWithoutProducts", "; nothing here yet\nName=Pelorin 4\nStatus=OK\n",
                    "The product catalog names no product"},
        CatalogBody{"Good", Catalog, ""},
        CatalogBody{"GoodWithByteOrderMark", "\xEF\xBB\xBF" + std::string(Catalog), ""}),
    [](const auto& info) { return info.param.name; });

// One product's manifest that cannot be fetched costs that product alone:
// it gets a row that says so and no jobs, the others are connected as usual,
// and nothing is called up-to-date while a product was not looked at.
TEST_F(ConnectTest, AFailedManifestLeavesItsProductOutAndTheOthersConnected) {
    // In the first case Pelorin 4's update remains, so there are new files to offer. In the second
    // only Legacy Pack was checked and it is current, so there is neither anything to install nor
    // ground for calling the whole installation up-to-date.
    struct Case {
        const char* name;
        std::set<std::string> failing;
        std::vector<int> missingRows;
        bool newFiles; // the others still have something to install
    } cases[] = {
        {"the new product's", {"groove"}, {1}, true},
        {"every product with news", {"pl4main", "groove"}, {0, 1}, false},
    };
    for (const Case& c : cases) {
        // The view collects prompts, rows and statuses, so each case starts with an empty one.
        // That also clears the key, which has to be set again.
        view = FakeView{};
        view.key = acceptedKey;
        {
            // The server's threads of the case before read it under the lock;
            // their answers reached us over a socket, which orders nothing.
            std::lock_guard lock(mutex);
            failingManifests = c.failing;
        }
        auto m = started();
        Connect(*m);

        EXPECT_EQ(m->phase(), Phase::Connected) << c.name;
        EXPECT_EQ(m->lastConnect(), ConnectOutcome::Connected) << c.name;
        EXPECT_TRUE(view.prompts.empty()) << c.name;
        EXPECT_EQ(m->connection().missingProducts().size(), c.failing.size()) << c.name;
        for (int row : c.missingRows) {
            // Fatal, since at() on a missing row would throw out of the test and hide which case
            // it was.
            ASSERT_TRUE(view.rows.count(row)) << c.name;
            EXPECT_FALSE(view.rows.at(row).hasSelector) << c.name;
            EXPECT_EQ(view.rows.at(row).statusText, "Not checked") << c.name;
            // Goes through every slot instead of stopping at the first unused one, so a stray job
            // behind a gap would be found too.
            for (std::size_t slot = 0; slot < JobTable::SlotCount; ++slot) {
                EXPECT_FALSE(m->jobs()[slot].InUse && m->jobs()[slot].ProductIndex == row)
                    << c.name << ": a job for a product that was not checked";
            }
        }
        ASSERT_TRUE(view.rows.count(2)) << c.name;
        EXPECT_TRUE(view.rows.at(2).hasSelector) << c.name << ": the others are connected";
        // One log line per missing product, no more and no fewer.
        EXPECT_EQ(LoggedStartingWith(*m, "Manifest of "), static_cast<int>(c.failing.size()))
            << c.name;
        EXPECT_NE(view.statuses.back(), "Your installation is up-to-date.") << c.name;
        // rfind with position 0 looks only at the start of the text, which makes this a "starts
        // with" test.
        EXPECT_EQ(view.statuses.back().rfind("New files available", 0) == 0, c.newFiles)
            << c.name << ": " << view.statuses.back();
        EXPECT_EQ(view.installEnabled, c.newFiles) << c.name;
    }
}

// The mirrors were reached and answered, so advice about a firewall would mislead. The program
// still ends, as no mirror is usable, but the prompt gives each server's answer.
TEST_F(ConnectTest, MirrorsAnsweringErrorsAreNotBlamedOnTheUsersConnection) {
    mirrorStatus = 503;
    auto m = started();
    Connect(*m);
    EXPECT_TRUE(view.ended);
    ASSERT_FALSE(view.prompts.empty());
    const std::string& text = view.prompts.back().text;
    EXPECT_EQ(text.find("firewall"), std::string::npos) << text;
    EXPECT_NE(text.find("Download server 1: The server answered 503 (Service Unavailable)"),
              std::string::npos)
        << text;
    ExpectNoErrorPageShown(view, *m);
}

// The counterpart of the test with status 503: here no HTTP answer arrives at all, so the general
// advice about the connection is the right text. Port 1 on the local machine stands for a server
// that cannot be reached.
TEST_F(ConnectTest, UnreachableMirrorsPointTheUserAtTheConnection) {
    for (int i = 0; i < 3; ++i)
        settings.MirrorStatusUrls[i] = "https://127.0.0.1:1/server_status.txt";
    auto m = started();
    Connect(*m);
    EXPECT_TRUE(view.ended);
    ASSERT_FALSE(view.prompts.empty());
    EXPECT_EQ(view.prompts.back().text,
              "The manager cannot connect to the download servers. Please disable any firewall "
              "other than the Windows Defender firewall and try again.");
}

// Each special character would alter an unescaped query: "&COM=3" would add a second command, "+"
// would be read as a blank, and "%" would start an escape sequence.
TEST_F(ConnectTest, AKeyWithSpecialCharactersReachesTheServerAsTyped) {
    acceptedKey = "AB&COM=3 x+y%";
    // SetUp has already copied the default key into the view, so changing acceptedKey alone would
    // have the old key refused.
    view.key = acceptedKey;
    auto m = started();
    Connect(*m);
    // The handlers append to eids on the server's threads, so reading it needs their lock even
    // after Connect has returned.
    std::lock_guard lock(mutex);
    ASSERT_FALSE(eids.empty());
    EXPECT_EQ(eids.front(), "PL4M" + acceptedKey);
    EXPECT_EQ(view.customer, "Logged in as Jane Doe (jane@example.com)");
    EXPECT_EQ(store.entry, acceptedKey);
}

// The mirrors answer normally but none says OK. Connect stops there, so no rows are built.
TEST_F(ConnectTest, AllMirrorsDownEndsTheProgramAfterTheErrorPrompt) {
    mirrorUp[0] = mirrorUp[1] = mirrorUp[2] = false;
    auto m = started();
    Connect(*m);
    EXPECT_TRUE(view.ended);
    ASSERT_FALSE(view.prompts.empty());
    EXPECT_EQ(view.prompts.back().header, "ERROR");
    EXPECT_TRUE(view.rows.empty());
}

TEST_F(ConnectTest, SomeMirrorsUpIsEnoughAndTheMapIsLogged) {
    mirrorUp[1] = mirrorUp[2] = false;
    auto m = started();
    Connect(*m);
    EXPECT_FALSE(view.ended);
    // One digit per mirror in order, 1 for up: only the first of the three is up here.
    EXPECT_TRUE(Logged(*m, "Server Map: 100"));
    EXPECT_EQ(view.rows.size(), 4u);
}

// Exactly one prompt, and no connecting state left behind: the Connect ends before it has changed
// anything.
TEST_F(ConnectTest, AnEmptyKeyAsksForOneAndChangesNothing) {
    view.key = "";
    auto m = started();
    Connect(*m);
    ASSERT_EQ(view.prompts.size(), 1u);
    EXPECT_EQ(view.prompts[0].header, "Customer Key");
    EXPECT_FALSE(m->connection().Connecting());
    EXPECT_TRUE(view.rows.empty());
}

// Without an InstallAIOnly entry the options count as never chosen, so Connect opens them itself.
// The recorded false means first use and not change mode. Cancelling them also cancels the
// Connect, before the view is prepared for new rows.
TEST_F(ConnectTest, FirstUseAsksForTheOptionsAndCancellingLeavesTheWindowAlone) {
    installerIni("[General]\n");
    view.confirmOptions = false;
    auto m = started();
    Connect(*m);
    EXPECT_EQ(view.optionsOpened, std::vector<bool>{false});
    EXPECT_FALSE(view.prepared);
    EXPECT_TRUE(view.rows.empty());
}

// The old entry may be removed only after the key is held elsewhere, or a failing store would lose
// it. The first Connect runs without a store and must keep CID; the second has one and removes it.
TEST_F(ConnectTest, TheOldCidLeavesTheSettingsOnlyOnceTheStoreHoldsTheKey) {
    installerIni("[General]\nInstallAIOnly=0\nCID=OLD\n");
    store.available = false;
    {
        auto m = started();
        Connect(*m);
        EXPECT_TRUE(m->installerIni().hasKey("General", "CID"));
    }
    store.available = true;
    auto m = started();
    Connect(*m);
    EXPECT_EQ(store.entry, acceptedKey);
    EXPECT_FALSE(m->installerIni().hasKey("General", "CID"));
    // Looks at the file as well, because a key removed only in memory would be back at the next
    // start.
    EXPECT_EQ(readFile(dir.file("home/Music/Pelorin4/Installer/installer.ini")).find("CID"),
              std::string::npos);
}

// With CreateOffline=1 Connect saves the catalog as catalog.dat. A folder of that name makes the
// save fail, which gives an error at a known step without any server fault.
TEST_F(ConnectTest, AnErrorNamesTheStepThatFailed) {
    installerIni("[General]\nInstallAIOnly=0\nCreateOffline=1\n");
    fs::create_directories(dir.file("home/Library/Application Support/Pelorin4Install/Offline/"
                                    "catalog.dat"));
    auto m = started();
    Connect(*m);
    ASSERT_FALSE(view.prompts.empty());
    EXPECT_EQ(view.prompts.back().header, "CNC ERROR");
    const std::string tail = " @ Downloading product catalog";
    EXPECT_EQ(view.prompts.back().text.substr(view.prompts.back().text.size() - tail.size()), tail);
    EXPECT_FALSE(m->connection().Connecting());
    EXPECT_EQ(m->phase(), Phase::NotConnected);
}

// Pelorin 4 is finished before GrooveKit fails, so this is a Connect broken off halfway. The
// finished row may stay visible, but its jobs are withdrawn and nothing the user clicks may bring
// them back.
TEST_F(ConnectTest, AfterAnErrorTheRowsAlreadyBuiltCannotStartAnInstallation) {
    // The second product's manifest cannot be saved: a folder holds its name.
    installerIni("[General]\nInstallAIOnly=0\nCreateOffline=1\n");
    fs::create_directories(
        dir.file("home/Library/Application Support/Pelorin4Install/Offline/groove.dat"));
    auto m = started();
    Connect(*m);

    ASSERT_EQ(view.prompts.back().header, "CNC ERROR");
    EXPECT_NE(view.prompts.back().text.find(" @ Scanning product GrooveKit"), std::string::npos)
        << view.prompts.back().text;
    ASSERT_TRUE(view.rows.count(0)) << "the row built before the error stays";
    EXPECT_FALSE(m->jobs()[0].InUse);
    EXPECT_FALSE(view.installEnabled);
    EXPECT_FALSE(view.controls.rowSelectors);
    // Both ways of choosing an action are tried, because either one could otherwise mark a job to
    // run and enable Start again.
    m->RowActionChanged(0, 0);
    m->BulkClick(BulkAction::RepairAll);
    EXPECT_FALSE(view.installEnabled);
    EXPECT_EQ(m->connection().ActualInstallSize(), 0);
}

// The key is the user's alone even where an earlier key.dat (copied from a
// stick, made by another tool) let everyone read it.
TEST_F(ConnectTest, PackagingWritesTheKeyForTheUserAloneOverAKeyFileEveryoneCouldRead) {
    installerIni("[General]\nInstallAIOnly=0\nCreateOffline=1\n");
    const std::string keyFile =
        dir.file("home/Library/Application Support/Pelorin4Install/Offline/key.dat");
    writeFile(keyFile, "an older key");
    // Opening an existing file for writing keeps its permissions, so the mode given at creation
    // would not help here: the writer has to tighten or replace the file.
    fs::permissions(keyFile, fs::perms(0666));
    auto packer = started();
    Connect(*packer);
    EXPECT_EQ(packer->phase(), Phase::Connected);

    EXPECT_EQ(readFile(keyFile), acceptedKey);
    // The word struct is needed, since the function stat hides the type of the same name.
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    // The mask removes the file type bits and keeps the permission and special bits, so a leftover
    // setuid, setgid or sticky bit would fail too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Where the package is on the machine without Internet: left in the data
// folder (or copied there), or carried beside the program on a stick.
enum class CarriedTo { DataFolder, BesideTheProgram };

// The parameter decides only where the finished package lies when the second Manager starts.
// Packing is the same in both cases.
class ConnectOfflineTest : public ConnectTest, public testing::WithParamInterface<CarriedTo> {};

// Goes full circle: one Manager packs while online, a second one reads the package with no
// connection, and both must end with the same jobs in the same order.
TEST_P(ConnectOfflineTest, PackagingWritesAnOfflinePackageThatOfflineModeReadsBackIdentically) {
    installerIni("[General]\nInstallAIOnly=0\nCreateOffline=1\n");
    auto packer = started();
    Connect(*packer);
    EXPECT_EQ(packer->phase(), Phase::Connected);
    EXPECT_FALSE(view.controls.skipAllVisible) << "packaging shows its label instead";
    const std::string offline =
        dir.file("home/Library/Application Support/Pelorin4Install/Offline");
    EXPECT_EQ(readFile(offline + "/key.dat"), acceptedKey);
    struct stat st {};
    ASSERT_EQ(::stat((offline + "/key.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The saved files hold the server's text without surrounding white space, so the trailing line
    // break of the literal has to be trimmed before comparing.
    EXPECT_EQ(readFile(offline + "/catalog.dat"), Trim(Catalog));
    EXPECT_EQ(readFile(offline + "/groove.dat"), Trim(GrooveManifest));
    // Packaging offers one item per row: whatever the user does, it all goes in.
    for (const auto& [index, row] : view.rows) {
        // Future Pack has no selector and therefore no items to count.
        if (row.hasSelector) {
            EXPECT_EQ(row.items.size(), 1u) << row.name;
        }
    }
    std::vector<std::string> packedJobs;
    // Used slots stand without gaps from 0, so the first unused one ends the list.
    for (size_t i = 0; packer->jobs()[i].InUse; ++i)
        packedJobs.push_back(packer->jobs()[i].dName);
    // The packing Manager has to be gone before its files are moved and installer.ini is
    // rewritten.
    packer.reset();

    if (GetParam() == CarriedTo::BesideTheProgram) {
        const std::string carried = dir.file("stick/Offline");
        fs::create_directories(carried);
        for (auto& f : fs::directory_iterator(offline))
            fs::copy_file(f.path(), carried + "/" + f.path().filename().string());
        // Without removing the original, the reader could find the package in the data folder and
        // the case would prove nothing about the one beside the program.
        fs::remove_all(offline);
    }
    // Leaves out CreateOffline, or the second Manager would try to pack again instead of
    // installing.
    installerIni("[General]\nInstallAIOnly=0\n");
    // An unanswered connectivity test together with a package that is found is what puts the next
    // Manager into offline mode.
    settings.ConnectivityTestUrl = "https://127.0.0.1:1/";
    FakeView offlineView;
    // The program lies in the stick folder in both cases. In the data folder case there is no
    // Offline folder next to it, so the lookup has to go on to the data folder.
    auto reader = started(offlineView, dir.file("stick/pelorin-manager"));
    ASSERT_TRUE(reader->state().OfflineMode);
    // In the fake view nothing copies the key box by itself, so the key read from the package is
    // carried over here, as a user would find it already filled in.
    offlineView.key = reader->display().keyBoxText;
    EXPECT_EQ(offlineView.key, acceptedKey);
    Connect(*reader);
    EXPECT_EQ(offlineView.customer, "Offline installation mode active");
    EXPECT_TRUE(offlineView.controls.skipAllVisible);
    EXPECT_FALSE(offlineView.controls.reinstallAllVisible);
    std::vector<std::string> readJobs;
    for (size_t i = 0; reader->jobs()[i].InUse; ++i)
        readJobs.push_back(reader->jobs()[i].dName);
    EXPECT_EQ(readJobs, packedJobs);
    EXPECT_EQ(offlineView.rows.size(), 4u);
    EXPECT_EQ(offlineView.rows.at(1).items,
              (std::vector<RowAction>{RowAction::Install, RowAction::Skip}));
    // Nothing is downloaded offline, and the status line does not say so.
    ASSERT_FALSE(offlineView.statuses.empty());
    EXPECT_EQ(offlineView.statuses.back().rfind("New files available (", 0), 0u);
    EXPECT_NE(offlineView.statuses.back().find(
                  "MB). Click [Start Install] to install them from the offline package."),
              std::string::npos)
        << offlineView.statuses.back();
    // Leaving out the first letter catches both "Download" and "download".
    for (const std::string& status : offlineView.statuses)
        EXPECT_EQ(status.find("ownload"), std::string::npos) << status;
}

INSTANTIATE_TEST_SUITE_P(Carried, ConnectOfflineTest,
                         testing::Values(CarriedTo::DataFolder, CarriedTo::BesideTheProgram),
                         RowNames([](CarriedTo c) {
                             return c == CarriedTo::DataFolder ? "ToTheDataFolder"
                                                               : "BesideTheProgram";
                         }));

// A manifest name is free text in a request but becomes part of a path when saved. From the
// Offline folder, four steps up with "../../../../escape" would end in home/escape.dat, and "a/b"
// would need a subfolder. Both are asked for and give jobs, but neither is written. The empty name
// counts as plain and gives ".dat".
TEST_F(ConnectTest, AnyManifestNameIsAskedForButOnlyPlainOnesBecomeOfflineFiles) {
    installerIni("[General]\nInstallAIOnly=0\nCreateOffline=1\n");
    catalog = "[Evil]\nName=Evil\nManifest=../../../../escape\nStatus=OK\n"
              "[Slash]\nName=Slash\nManifest=a/b\nStatus=OK\n"
              "[Empty]\nName=Empty\nManifest=\nStatus=OK\n";
    manifests["../../../../escape"] = GrooveManifest;
    manifests["a/b"] = LegacyManifest;
    // The empty name is a valid key, and it is sent to the server like any other name.
    manifests[""] = Pl4Manifest;

    auto m = started();
    Connect(*m);

    // Every product got its manifest from the server, so each has its jobs.
    std::vector<std::string> jobs;
    for (size_t i = 0; m->jobs()[i].InUse; ++i)
        jobs.push_back(m->jobs()[i].dName);
    EXPECT_EQ(jobs,
              (std::vector<std::string>{"GROOVE_MAIN", "LEGACY_MAIN", "PL4_MAIN", "PL4_SOUNDS"}));
    EXPECT_NE(view.statuses.back().find("New files available"), std::string::npos);
    // Only plain names were written, and only into the offline package.
    const std::string offline =
        dir.file("home/Library/Application Support/Pelorin4Install/Offline");
    std::set<std::string> written;
    // Searches the entire temporary folder, not just the package, so that a file written outside
    // Offline would show up in the comparison.
    for (auto& e : fs::recursive_directory_iterator(dir.path()))
        if (e.path().string().ends_with(".dat"))
            written.insert(e.path().string());
    EXPECT_EQ(written, (std::set<std::string>{offline + "/.dat", offline + "/catalog.dat",
                                              offline + "/key.dat"}));
}

// A key file beside the program is enough for offline mode. The absent catalog then means no
// products and still a completed Connect, whereas online an empty catalog is a failure.
TEST_F(ConnectTest, OfflineWithoutACatalogThereIsNothingToInstall) {
    writeFile(dir.file("stick/Offline/key.dat"), acceptedKey);
    settings.ConnectivityTestUrl = "https://127.0.0.1:1/";
    auto m = started(view, dir.file("stick/pelorin-manager"));
    ASSERT_TRUE(m->state().OfflineMode);
    view.key = m->display().keyBoxText;
    Connect(*m);
    EXPECT_TRUE(view.rows.empty());
    EXPECT_EQ(view.statuses.back(), "Your installation is up-to-date.");
    EXPECT_EQ(m->phase(), Phase::Connected);
    EXPECT_TRUE(view.controls.skipAllVisible && !view.controls.reinstallAllVisible)
        << "the bulk buttons come without Re-Install All";
    EXPECT_FALSE(view.installEnabled);
    EXPECT_TRUE(view.prompts.empty());
}

// From stick/Offline the name "../escape" leads to stick/escape.dat, which holds a perfectly valid
// manifest. A job in slot 0 would therefore prove that the path had been followed. The row itself
// still appears, with nothing behind it.
TEST_F(ConnectTest, OfflineAManifestNameThatIsNoPlainNameReadsNothing) {
    // A file the name would reach if it were used as a path.
    writeFile(dir.file("stick/escape.dat"), GrooveManifest);
    writeFile(dir.file("stick/Offline/key.dat"), acceptedKey);
    writeFile(dir.file("stick/Offline/catalog.dat"),
              "[Evil]\nName=Evil\nManifest=../escape\nStatus=OK\n");
    settings.ConnectivityTestUrl = "https://127.0.0.1:1/";
    auto m = started(view, dir.file("stick/pelorin-manager"));
    ASSERT_TRUE(m->state().OfflineMode);
    view.key = m->display().keyBoxText;
    Connect(*m);
    EXPECT_FALSE(m->jobs()[0].InUse);
    EXPECT_EQ(view.rows.at(0).items, (std::vector<RowAction>{RowAction::Install, RowAction::Skip}));
}

// The button may open the options only when there is something to change, so before the first
// Connect it just asks for one. The prompt count stays at 1 afterwards, which shows that Connect's
// own call does not go through that check.
TEST_F(ConnectTest, InstallOptionsBeforeAnyConnectAskForConnectFirst) {
    installerIni("");
    auto m = started();
    Options(*m, true);
    ASSERT_EQ(view.prompts.size(), 1u);
    EXPECT_EQ(view.prompts[0].header, "SPECIFY OPTIONS");
    EXPECT_EQ(view.prompts[0].text, "Please click [Connect] to select the installation options");
    EXPECT_TRUE(view.optionsOpened.empty());
    // Connect's own first-use call opens the options without that prompt.
    Connect(*m);
    EXPECT_EQ(view.optionsOpened, std::vector<bool>{false});
    EXPECT_EQ(view.prompts.size(), 1u);
}

// The rows were built under the old options. Cancelling leaves those options valid and the rows
// with them; confirming makes the rows outdated, so jobs, customer line and status are all cleared
// and the user has to connect again.
TEST_F(ConnectTest, InstallOptionsCancelledKeepTheRowsConfirmedThrowTheConnectAway) {
    installerIni("[General]\nInstallAIOnly=0\nDataFolder=/somewhere\n");
    auto m = started();
    Connect(*m);
    ASSERT_EQ(view.rows.size(), 4u);
    ASSERT_TRUE(view.installEnabled);

    view.confirmOptions = false;
    Options(*m, true);
    EXPECT_EQ(view.optionsOpened.back(), true) << "from the button: change mode";
    EXPECT_EQ(view.rows.size(), 4u);
    EXPECT_TRUE(view.installEnabled);
    EXPECT_TRUE(m->jobs()[0].InUse);

    view.confirmOptions = true;
    Options(*m, true);
    EXPECT_TRUE(view.rows.empty());
    EXPECT_EQ(view.customer, "Logged out");
    EXPECT_EQ(view.statuses.back(), "");
    EXPECT_EQ(m->LastStatus(), "");
    EXPECT_TRUE(view.buttons.connect);
    EXPECT_FALSE(view.installEnabled);
    EXPECT_FALSE(view.buttons.cancel);
    EXPECT_EQ(m->worker().LastAction(), "");
    EXPECT_EQ(m->phase(), Phase::NotConnected) << "not connected again: no sound data wanted back";
}

// The options live in two files. When the product settings cannot be saved, neither the running
// switches nor installer.ini may take the new values, or the two would disagree.
TEST_F(ConnectTest, OptionsWhoseProductSettingsCannotBeSavedAreNotTaken) {
    installerIni("[General]\nInstallAIOnly=0\nInstallBetas=0\n");
    auto m = started();
    // A folder where pelorin4.ini should be: it can be neither read nor replaced.
    fs::remove(dir.file("home/Music/Pelorin4/pelorin4.ini"));
    fs::create_directories(dir.file("home/Music/Pelorin4/pelorin4.ini"));
    InstallOptionsForm chosen = m->options().load();
    chosen.beta = true;
    chosen.aiOnly = true;

    EXPECT_FALSE(m->options().apply(chosen, true, false).ok());

    EXPECT_FALSE(m->state().switches.InstallBetas);
    EXPECT_FALSE(m->state().switches.InstallAIOnly);
    EXPECT_FALSE(m->installerIni().readBool("General", "InstallBetas", false));
    // The default of -1 tells a missing entry from one that still holds 0.
    EXPECT_EQ(m->installerIni().readInteger("General", "InstallAIOnly", -1), 0);
}

// Only switching "AI files only" off from the button wants the sound data
// back; any other change, or the first use, does not.
TEST_F(ConnectTest, SoundDataIsWantedAgainOnlyWhenAiOnlyIsSwitchedOff) {
    installerIni("[General]\nInstallAIOnly=1\nDataFolder=/somewhere\n");
    auto m = started();
    // The old value is passed to apply() by hand, so no case depends on what the one before it
    // saved. The first case leaves the wish set, and the next one shows that it is decided afresh
    // each time.
    struct Case {
        bool changeMode;
        bool oldAiOnly;
        bool newAiOnly;
        bool wanted;
    } cases[] = {{true, true, false, true},   {true, false, false, false},
                 {true, true, true, false},   {true, false, true, false},
                 {false, true, false, false}, {false, false, false, false}};
    for (const Case& c : cases) {
        InstallOptionsForm chosen = m->options().load();
        chosen.aiOnly = c.newAiOnly;
        ASSERT_TRUE(m->options().apply(chosen, c.changeMode, c.oldAiOnly).ok());
        EXPECT_EQ(m->options().SoundsWantedAgain(), c.wanted)
            << "change mode " << c.changeMode << ", AI only " << c.oldAiOnly << " -> "
            << c.newAiOnly;
    }
}

// Confirming the options usually throws the Connect away. Here the wish for the sound data carries
// on by itself: a new Connect and then the installation, all within the one call to Options.
TEST_F(ConnectTest, TurningAiOnlyOffFromTheButtonConnectsAndInstallsAtOnce) {
    installerIni("[General]\nInstallAIOnly=1\nDataFolder=/somewhere\nLicenseAgreed=1\n");
    auto m = started();
    Connect(*m);
    // Plays the user's part in the dialog: the view runs this when the options are confirmed, so
    // the new choice is saved before Options goes on. An ASSERT that fails in here leaves only the
    // lambda, not the test.
    view.onConfirmOptions = [&](bool changeMode) {
        InstallOptionsForm chosen = m->options().load();
        chosen.aiOnly = false;
        ASSERT_TRUE(m->options().apply(chosen, changeMode, true).ok());
    };
    Options(*m, true);
    EXPECT_TRUE(m->options().SoundsWantedAgain());
    EXPECT_EQ(view.customer, "Logged in as Jane Doe (jane@example.com)") << "connected again";
    // The sound package is offered again, and the installation has started.
    EXPECT_EQ(m->jobs()[1].dName, "PL4_SOUNDS");
    EXPECT_TRUE(view.buttons.cancel);
    // The installation is already running, so it is brought to its end before the Manager is
    // destroyed.
    RunToEnd(*m);
}

TEST_F(ConnectTest, StartInstallationWithoutTheSpaceItNeedsSaysSoAndStartsNothing) {
    // PL4_MAIN (1024 kB, an update: written over its installed files) and
    // GROOVE_MAIN (2048 kB, new) are selected: both files and what the new
    // one unpacks to, on one disk: 5120000 bytes.
    std::uint64_t free = 5'000'000;
    // Takes the variable by reference, so raising it later changes the answer for the second
    // Install without a new Manager.
    freeSpace = [&](const std::string&) { return std::optional<std::uint64_t>(free); };
    auto m = started();
    Connect(*m);
    ASSERT_TRUE(view.installEnabled);

    // Downloads need 1,024,000 + 2,048,000 bytes and the new package another 2,048,000 unpacked,
    // 120,000 more than are free. The prompt rounds the need up, so 5.12 MB reads as 6 and cannot
    // look equal to the 5 that are free.
    EXPECT_FALSE(Install(*m));
    ASSERT_FALSE(view.prompts.empty());
    EXPECT_EQ(view.prompts.back().header, "DISK SPACE");
    const std::string& text = view.prompts.back().text;
    EXPECT_NE(text.find("needs about 6 MB"), std::string::npos) << text;
    EXPECT_NE(text.find("only 5 MB are free"), std::string::npos) << text;
    EXPECT_FALSE(m->runDriver().running());
    EXPECT_TRUE(view.licenceTexts.empty()) << "nothing asked before the space is there";
    EXPECT_FALSE(view.buttons.cancel);

    // Exactly the needed amount is accepted; the limit itself is not a shortage.
    free = 5'120'000;
    EXPECT_TRUE(Install(*m));
    // Only the start is of interest, so the run is cancelled and then brought to its end while the
    // Manager still exists.
    m->bCancelClick();
    RunToEnd(*m);
}

// A selector left live on a row without a job (UP-TO-DATE, SKIP) once let a
// choice during the run enable Start Installation, and a second run start in
// the middle of the first.
TEST_F(ConnectTest, DuringAndAfterARunNoRowActionChangesAJob) {
    auto m = started();
    Connect(*m);
    const int legacy = 2; // UP-TO-DATE: no job in the run
    ASSERT_EQ(view.rows.at(legacy).items.front(), RowAction::UpToDate);
    ASSERT_TRUE(Install(*m));
    EXPECT_TRUE(view.selectorsLocked);
    EXPECT_FALSE(view.installEnabled);

    m->RowActionChanged(legacy, itemIndex(view.rows.at(legacy), RowAction::Repair));
    m->BulkClick(BulkAction::ReinstallAll);
    EXPECT_FALSE(view.installEnabled);
    EXPECT_EQ(m->jobs()[3].dName, "LEGACY_MAIN");
    // The job table is checked as well as the button: a state changed in the middle of a run would
    // reach the worker.
    EXPECT_EQ(m->jobs()[3].iState, IState::isUpToDate);
    m->bCancelClick();
    RunToEnd(*m);

    // After the run a new Connect is needed.
    m->RowActionChanged(legacy, itemIndex(view.rows.at(legacy), RowAction::Repair));
    EXPECT_FALSE(view.installEnabled);
    Connect(*m);
    m->RowActionChanged(legacy, itemIndex(view.rows.at(legacy), RowAction::Repair));
    EXPECT_TRUE(view.installEnabled);
    EXPECT_EQ(m->jobs()[3].iState, IState::isRun);
}

// The sound data can lie on another disk than the product folder, so the question about free space
// has to name the folder that is really written to.
TEST_F(ConnectTest, TheSpaceForWhatIsUnpackedIsAskedOfTheSoundFolder) {
    // The previous generation's data folder (sound data goes there) has the
    // room; the product folder's disk would not.
    fs::create_directories(dir.file("home/Music/Pelorin3/data"));
    writeFile(dir.file("home/Music/Pelorin3/pelorin3.ini"),
              "[General]\nDataPath=" + dir.file("home/Music/Pelorin3/data") + "\n");
    installerIni("[General]\nInstallAIOnly=0\nUsePL3=1\n");
    std::vector<std::string> asked;
    // Records each folder it is asked about. The 10,000,000 bytes are well above the 5,120,000
    // this selection needs, so the start cannot fail for lack of room.
    freeSpace = [&](const std::string& folder) {
        asked.push_back(folder);
        return std::optional<std::uint64_t>(10'000'000);
    };
    auto m = started();
    Connect(*m);
    ASSERT_EQ(m->state().folders.PreviousVersionData, dir.file("home/Music/Pelorin3/data"));

    EXPECT_TRUE(Install(*m));
    // Comparing the complete list also shows that no other folder was asked about.
    EXPECT_EQ(asked, std::vector<std::string>{m->state().folders.PreviousVersionData});
    m->bCancelClick();
    RunToEnd(*m);
}

// The first case adds up like this: FRESH is downloaded, CACHED is taken from the cache, and both
// are unpacked, giving 100,000 and 200,000 bytes. SKIPPED adds nothing. Offline, FRESH drops out
// because its file is not in the cache.
TEST(DiskSpaceTest, TheRunNeedsWhatItDownloadsAndWhatItUnpacks) {
    TempDir dir;
    writeFile(dir.file("cache/CACHED.bxp4"), "cached");
    JobTable jobs;
    auto add = [&](std::size_t slot, const std::string& name, IState iState, bool noCache) {
        jobs[slot].InUse = true;
        jobs[slot].dName = name;
        jobs[slot].iState = iState;
        jobs[slot].NoCache = noCache;
        jobs[slot].Size = 100; // kB of 1000 bytes
    };
    add(0, "FRESH", IState::isRun, true);
    add(1, "CACHED", IState::isRun, false);
    add(2, "SKIPPED", IState::isSkip, false);
    // -1 means no version on record, so every package that is unpacked takes new room.
    const RecordedVersion nothingInstalled = [](const std::string&) { return -1; };
    struct Case {
        bool packaging, offline;
        std::uint64_t download, unpacked;
    } cases[] = {{false, false, 100'000, 200'000},
                 {true, false, 200'000, 0},  // packaging never reuses the cache, installs nothing
                 {false, true, 0, 100'000}}; // offline: only what the cache holds
    for (const Case& c : cases) {
        SpaceNeeded need =
            SpaceForRun(jobs, dir.file("cache"), c.packaging, c.offline, nothingInstalled);
        EXPECT_EQ(need.download, c.download) << c.packaging << c.offline;
        EXPECT_EQ(need.unpacked, c.unpacked) << c.packaging << c.offline;
        EXPECT_EQ(need.staged, 0u);
    }
}

// Describes one package of 100 kB, so each expected figure is either 0 or 100,000 bytes. The
// values in the table are given in the order of these fields.
struct SpaceCase {
    std::string name;
    std::string target;
    bool onRecord;   // an installed version is on record
    bool noCache;    // the row action asks for a fresh download
    bool cachedFile; // a complete package file is in the cache
    std::uint64_t download, unpacked, staged;
};

class SpaceForActionTest : public ::testing::TestWithParam<SpaceCase> {};

// Only what a run adds counts: a file reused from the cache is no download,
// files written over their installed selves take no new room, and the staged
// archives take room in the installer folder, not on the sound data's disk.
TEST_P(SpaceForActionTest, CountsWhatTheRunAdds) {
    const SpaceCase& c = GetParam();
    TempDir dir;
    if (c.cachedFile)
        writeFile(dir.file("cache/PKG.bxp4"), "cached");
    JobTable jobs;
    // One job in slot 0; the empty rest of the table must add nothing to the figures.
    jobs[0].InUse = true;
    jobs[0].dName = "PKG";
    jobs[0].Target = c.target;
    jobs[0].iState = IState::isRun;
    jobs[0].NoCache = c.noCache;
    jobs[0].Size = 100;
    const RecordedVersion recorded = [&](const std::string&) { return c.onRecord ? 4 : -1; };
    const SpaceNeeded need = SpaceForRun(jobs, dir.file("cache"), false, false, recorded);
    EXPECT_EQ(need.download, c.download);
    EXPECT_EQ(need.unpacked, c.unpacked);
    EXPECT_EQ(need.staged, c.staged);
}

// Two rules show when neighbours are compared. A fresh download is counted even if a cached file
// exists, as in UpdateOverAnOldCachedFile, while Repair reuses that file and costs nothing. MACPL
// and MACAPP packages count as staged and never as unpacked, even with a version on record.
INSTANTIATE_TEST_SUITE_P(
    Actions, SpaceForActionTest,
    ::testing::Values(
        SpaceCase{"Install", "MAIN", false, true, false, 100'000, 100'000, 0},
        SpaceCase{"InstallFromTheCache", "MAIN", false, false, true, 0, 100'000, 0},
        SpaceCase{"Update", "MAIN", true, true, false, 100'000, 0, 0},
        SpaceCase{"UpdateOverAnOldCachedFile", "MAIN", true, true, true, 100'000, 0, 0},
        SpaceCase{"Repair", "MAIN", true, false, true, 0, 0, 0},
        SpaceCase{"RepairWithoutCachedFile", "MAIN", true, false, false, 100'000, 0, 0},
        SpaceCase{"ReInstall", "MAIN", true, true, true, 100'000, 0, 0},
        SpaceCase{"InstallPlugins", "MACPL", false, true, false, 100'000, 0, 100'000},
        SpaceCase{"RepairApplication", "MACAPP", true, false, true, 0, 0, 100'000},
        SpaceCase{"UpdateApplication", "MACAPP", true, true, false, 100'000, 0, 100'000}),
    [](const auto& info) { return info.param.name; });

// With 21 rows, P0 to P20 are shown and P21 and P22 are left out. Both must be mentioned: the log
// is checked for the first and the prompt for the second.
TEST_F(ConnectTest, MoreProductsThanRowsAreReportedNotDropped) {
    std::string many;
    for (int i = 0; i < 23; ++i)
        many += "[P" + std::to_string(i) + "]\nName=Product " + std::to_string(i) +
                "\nManifest=legacy\nStatus=OK\n";
    catalog = many;
    auto m = started();
    Connect(*m);
    EXPECT_EQ(view.rows.size(), 21u);
    ASSERT_FALSE(view.prompts.empty());
    EXPECT_EQ(view.prompts.back().header, "WARNING");
    EXPECT_NE(view.prompts.back().text.find("P22"), std::string::npos);
    auto lines = m->log().LogLines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                               return l.find("P21") != std::string::npos &&
                                      l.find("left out") != std::string::npos;
                           }),
              lines.end());
}

// Names from the server end up in rows, statuses, the log and prompts; a
// name of megabytes once went into each of them whole.
TEST_F(ConnectTest, HugeNamesFromTheServerAreShownShortened) {
    const std::string huge(2'000'000, 'N');
    const std::string hugeSection(2'000'000, 'S');
    // Long texts come in by every route: product name, section name, status text and, in the
    // manifest, the package name.
    catalog = "[PL4]\nmacName=" + huge + "\nmacManifest=pl4main\nStatus=OK\n[" + hugeSection +
              "]\nName=Later\nStatus=" + huge + "\n";
    manifests["pl4main"] = "[General]\nVersion=1\n[PL4_MAIN]\nName=" + huge +
                           "\nVersion=5\nSize=1024\nLocation=1:pl4/main\n";
    auto m = started();
    Connect(*m);

    // The message is cut as well, so a failure does not print megabytes.
    ASSERT_EQ(m->phase(), Phase::Connected)
        << (view.prompts.empty() ? "" : view.prompts.back().text.substr(0, 300));
    const std::string ellipsis = "\u2026";
    // The shortened text has DisplayNameChars characters with the ellipsis included. In bytes it
    // is longer, as the ellipsis takes three in UTF-8, so the expected text is built and its size
    // is not compared.
    EXPECT_EQ(view.rows.at(0).name, std::string(DisplayNameChars - 1, 'N') + ellipsis);
    EXPECT_EQ(view.rows.at(1).statusText, std::string(DisplayNameChars - 1, 'N') + ellipsis);
    EXPECT_EQ(m->jobs()[0].ProductName, std::string(DisplayNameChars - 1, 'N') + ellipsis);
    auto bounded = [](const std::string& text) { return text.size() < 1000; };
    for (const std::string& line : m->log().LogLines())
        EXPECT_TRUE(bounded(line)) << line.substr(0, 100);
    for (const std::string& status : view.statuses)
        EXPECT_TRUE(bounded(status)) << status.substr(0, 100);
    for (const auto& prompt : view.prompts)
        EXPECT_TRUE(bounded(prompt.text)) << prompt.text.substr(0, 100);
}

// Each product beyond the rows once got a line of its own in the log and
// the prompt.
TEST_F(ConnectTest, AHugeCatalogIsSummedUpInAFewLines) {
    std::string many = Catalog;
    for (int i = 0; i < 100'000; ++i)
        many += "[X" + std::to_string(i) + "]\n";
    catalog = many;
    auto m = started();
    Connect(*m);

    ASSERT_EQ(m->phase(), Phase::Connected);
    // 21 places are used, but Windows Tools holds one of them without being shown.
    EXPECT_EQ(view.rows.size(), 20u) << "every row is filled; Windows Tools gets none";
    const auto lines = m->log().LogLines();
    const auto leftOut = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("left out") != std::string::npos;
    });
    // Three products are named, X16 to X18, and one line sums up the others: 100,005 sections less
    // 21 places leaves 99,984, so that line says 99,981 more.
    EXPECT_EQ(leftOut, 4);
    // The first products beyond the 21 rows are named, the rest counted.
    const int beyond = 5 + 100'000 - 21;
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Product X16 left out: the product list holds 21 products."),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "\u2026 and " + std::to_string(beyond - 3) + " more left out."),
              lines.end());
    // A loose limit for the whole log, so that no other message may grow with the number of
    // products either.
    EXPECT_LT(lines.size(), 200u);
    ASSERT_FALSE(view.prompts.empty());
    EXPECT_EQ(view.prompts.back().header, "WARNING");
    EXPECT_EQ(std::count(view.prompts.back().text.begin(), view.prompts.back().text.end(), '\n'),
              4);
}

} // namespace
