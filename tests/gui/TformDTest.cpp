#include "gui/TformD.h"
#include "app/Manager.h"
#include "gui/TProductRowPanel.h"
#include "server/ProductScan.h"

#include <QComboBox>

#include "FakeView.h"
#include "HttpsTestServer.h"
#include "LocalSettings.h"
#include "TempDir.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

class TformDTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.server().Get("/probe", [](const httplib::Request&, httplib::Response&) {});
        server.start();
        settings = LocalSettings(server, dir);
        env = StartupEnvironment{dir.file("app/pelorin-manager"), dir.file("home"), {}};
    }

    HttpsTestServer server;
    TempDir dir;
    ProgramSettings settings;
    StartupEnvironment env;
    MemoryCredentialStore store;
};

TEST_F(TformDTest, ControlsSitWhereTheLayoutPutsThem) {
    TformD window(settings, env, store);
    struct Case {
        QWidget* widget;
        QRect geometry;
    } cases[] = {
        {window.bConnect, {8, 42, 80, 22}},     {window.bInstall, {96, 42, 121, 22}},
        {window.bCancel, {224, 42, 80, 22}},    {window.bUninstall, {312, 42, 80, 22}},
        {window.bOptions, {400, 42, 105, 22}},  {window.btechSupport, {672, 42, 120, 22}},
        {window.ekey, {96, 69, 409, 24}},       {window.lOffline, {504, 72, 121, 17}},
        {window.bRepairAll, {552, 70, 73, 22}}, {window.bReinstallAll, {632, 70, 81, 22}},
        {window.bSkipAll, {720, 70, 72, 22}},   {window.lCustomer, {8, 98, 785, 17}},
        {window.lStatus, {8, 112, 785, 29}},    {window.hintLine, {0, 96, 800, 49}},
        {window.imgHome, {0, 145, 800, 422}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.widget->geometry(), c.geometry) << c.widget->metaObject()->className();
    EXPECT_EQ(window.size(), QSize(800, 600));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.windowTitle(), "Pelorin Manager");
    EXPECT_EQ(window.bConnect->toolTip(), "Log into the Brennox server");
}

TEST_F(TformDTest, AFirstStartShowsAnEmptyKeyAndDisablesUninstall) {
    TformD window(settings, env, store);
    ASSERT_TRUE(window.create());
    EXPECT_FALSE(window.bUninstall->isEnabled());
    EXPECT_FALSE(window.bInstall->isEnabled());
    EXPECT_TRUE(window.bConnect->isEnabled());
    EXPECT_TRUE(window.ekey->isEnabled());
    EXPECT_TRUE(window.ekey->text().isEmpty());
    EXPECT_FALSE(window.lOffline->isVisibleTo(&window));
}

TEST_F(TformDTest, TheKeyBoxTrimsWhatIsPastedIntoIt) {
    store.hasEntry = true;
    store.entry = "REMEMBERED";
    TformD window(settings, env, store);
    ASSERT_TRUE(window.create());
    EXPECT_EQ(window.ekey->text(), "REMEMBERED");
    window.ekey->setText("  PASTED-KEY\n");
    EXPECT_EQ(window.ekey->text(), "PASTED-KEY");
}

} // namespace

namespace {

TEST_F(TformDTest, ARowDrawsItsModelAndReportsSelectorChanges) {
    TformD window(settings, env, store);
    RowModel row;
    row.hasRow = true;
    row.place = {0, 0};
    row.name = "Groove Kit";
    row.newMarkerX = 250;
    row.hasSelector = true;
    row.items = {"INSTALL", "SKIP"};
    row.style = RowStyle::Pending;
    window.addProductRow(3, row);
    TProductRowPanel* panel = window.Products[3];
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->geometry(), QRect(10, 138, 320, 25));
    EXPECT_EQ(panel->lName->text(), "Groove Kit");
    ASSERT_NE(panel->newMarker, nullptr);
    EXPECT_EQ(panel->newMarker->x(), 250);
    EXPECT_EQ(panel->lSelect->geometry(), QRect(190, 4, 120, 16));
    EXPECT_EQ(panel->lSelect->property("tag").toInt(), 3);
    EXPECT_EQ(panel->lSelect->count(), 2);
    EXPECT_FALSE(panel->lInfo->isVisibleTo(panel));

    int reported = -1;
    QObject::connect(panel, &TProductRowPanel::actionChosen,
                     [&](int index, int item) { reported = index * 10 + item; });
    panel->selectQuietly(1);
    EXPECT_EQ(reported, -1);
    panel->lSelect->setCurrentIndex(0);
    EXPECT_EQ(reported, 30);

    // The second column starts 30 pixels lower; lines are 30 pixels apart.
    RowModel second = row;
    second.place = {1, 2};
    window.addProductRow(14, second);
    EXPECT_EQ(window.Products[14]->geometry(), QRect(380, 228, 320, 25));

    RowModel closed = row;
    closed.hasSelector = false;
    closed.statusText = "Coming in spring";
    window.addProductRow(4, closed);
    EXPECT_EQ(window.Products[4]->lSelect, nullptr);
    EXPECT_EQ(window.Products[4]->statusLabel->text(), "Coming in spring");
    window.removeProductRows();
    EXPECT_EQ(window.Products[3], nullptr);
}

} // namespace
