#include "gui/TformD.h"
#include "app/ControlStates.h"
#include "app/Manager.h"
#include "gui/RunDisplay.h"
#include "gui/TProductRowPanel.h"
#include "server/ProductScan.h"

#include <QComboBox>

#include "FakeView.h"
#include "HttpsTestServer.h"
#include "LocalSettings.h"
#include "ManagerTestBase.h"
#include "ParamName.h"
#include "ScopedEnv.h"
#include "SkipOutsideCi.h"
#include "TempDir.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include "gui/DesignFont.h"
#include "gui/TModalForm.h"
#include "gui/WindowDestroyWatch.h"

#include <QElapsedTimer>
#include <algorithm>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>

using namespace pelorin::base;
using namespace pelorin::model;
using namespace pelorin::server;
using namespace pelorin::app;
using namespace pelorin::gui;

namespace {

class TformDTest : public ManagerTestBase {};

// The window's creation as the program starts it, the event loop running
// until it is through; whether the window may be shown.
bool Created(TformD& window) {
    // Empty means no answer yet, which a plain bool could not tell from a refusal. The loop ends
    // at the answer or after 30 seconds, and a missing answer counts as false.
    std::optional<bool> created;
    window.create([&created](bool done) { created = done; });
    QElapsedTimer waited;
    waited.start();
    while (!created && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return created.value_or(false);
}

// The checks of "window shown", the event loop running until they are through.
void ShownChecks(TformD& window) {
    // The answer only ends the wait and is not returned, so callers check the window's state
    // afterwards.
    std::optional<bool> goOn;
    window.manager().shown([&goOn](bool done) { goOn = done; });
    QElapsedTimer waited;
    waited.start();
    while (!goOn && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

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
    // Positions are relative to each widget's parent, and a failure names only the widget's class,
    // so the printed rectangle is what tells one button from another.
    for (const Case& c : cases)
        EXPECT_EQ(c.widget->geometry(), c.geometry) << c.widget->metaObject()->className();
    EXPECT_EQ(window.size(), QSize(800, 600));
    // Equal minimum and maximum sizes mean that the user cannot resize the window, which the fixed
    // positions above depend on.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.windowTitle(), "Pelorin Manager");
    EXPECT_EQ(window.bConnect->toolTip(), "Log into the Brennox server");
}

TEST_F(TformDTest, TheWindowIsPlacedInsideTheAvailableArea) {
    TformD window(settings, env, store);
    // A screen of 1024 x 768 under a 28-point panel: room for the window and
    // its frame, centred.
    const QRect roomy(0, 28, 1024, 740);
    window.placeInside(roomy);
    EXPECT_TRUE(roomy.contains(window.frameGeometry().adjusted(0, 0, 16, 40))) << window.pos().x();
    EXPECT_GT(window.x(), 0);
    EXPECT_GT(window.y(), 28);
    // Less room than the window needs: its title bar stays on the screen.
    const QRect tight(50, 28, 700, 500);
    window.placeInside(tight);
    EXPECT_EQ(window.pos(), tight.topLeft());
}

// The key is a secret: masked whatever the run shows (the captions of a new
// installation once asked for it in the clear), shown only by the toggle, and
// never copied into a label.
TEST_F(TformDTest, TheKeyIsMaskedInEveryStateAndShownOnlyByTheToggle) {
    const QString key = "PL4D-7Q2K-9XH4-DEMO";
    TformD window(settings, env, store);
    window.ekey->setText(key);
    EXPECT_EQ(window.ekey->echoMode(), QLineEdit::Password);
    RunDisplay display(window);
    for (bool masked : {false, true}) {
        display.setCaptions({"Start Installation", "Connect", "Click CONNECT to begin...", masked});
        EXPECT_EQ(window.ekey->echoMode(), QLineEdit::Password) << masked;
    }
    ASSERT_TRUE(Created(window));
    window.ekey->setText(key);
    EXPECT_EQ(window.ekey->echoMode(), QLineEdit::Password);

    EXPECT_EQ(window.showKey->accessibleName(), "Show key");
    window.showKey->click();
    EXPECT_EQ(window.ekey->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(window.ekey->text(), key);
    window.showKey->click();
    EXPECT_EQ(window.ekey->echoMode(), QLineEdit::Password);

    for (QLabel* label : window.findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains("7Q2K")) << label->text().toStdString();
}

TEST_F(TformDTest, AFirstStartShowsAnEmptyKeyAndDisablesUninstall) {
    TformD window(settings, env, store);
    ASSERT_TRUE(Created(window));
    // Nothing is installed in the scratch home, so there is nothing to uninstall, and before a
    // Connect there is nothing to start. Only the way to connect is open.
    EXPECT_FALSE(window.bUninstall->isEnabled());
    EXPECT_FALSE(window.bInstall->isEnabled());
    EXPECT_TRUE(window.bConnect->isEnabled());
    EXPECT_TRUE(window.ekey->isEnabled());
    EXPECT_TRUE(window.ekey->text().isEmpty());
    EXPECT_FALSE(window.lOffline->isVisibleTo(&window));
}

TEST_F(TformDTest, PackagingAndOfflineModeShowInTheWindow) {
    // Online with packaging switched on: the label shows.
    writeFile(dir.file("home/Music/Pelorin4/Installer/installer.ini"),
              "[General]\nCreateOffline=1\n");
    {
        // The inner block destroys this window before the next one is built over the same home
        // folder.
        TformD window(settings, env, store);
        ASSERT_TRUE(Created(window));
        EXPECT_TRUE(window.lOffline->isVisibleTo(&window));
        EXPECT_TRUE(window.ekey->isEnabled());
    }
    // Offline, from a package beside the program: its key, not to be edited.
    writeFile(dir.file("app/Offline/key.dat"), "OFFLINE-KEY\n");
    // Nothing is expected to answer at port 1 of the local machine, so the connectivity test fails
    // and the package beside the program is used.
    settings.ConnectivityTestUrl = "https://127.0.0.1:1/";
    TformD window(settings, env, store);
    ASSERT_TRUE(Created(window));
    EXPECT_EQ(window.ekey->text(), "OFFLINE-KEY");
    EXPECT_FALSE(window.ekey->isEnabled());
    EXPECT_TRUE(window.lOffline->isVisibleTo(&window));
    // The switch read from the settings file survives the creation and is cleared only by the
    // checks after showing, hence one look before them and one after.
    EXPECT_TRUE(window.manager().state().switches.CreateOffline);
    ShownChecks(window);
    EXPECT_FALSE(window.manager().state().switches.CreateOffline) << "no packaging offline";
}

TEST_F(TformDTest, TheKeyBoxTrimsWhatIsPastedIntoIt) {
    // The remembered key is put into the store before the window exists, since creation reads it
    // into the box.
    store.hasEntry = true;
    store.entry = "REMEMBERED";
    TformD window(settings, env, store);
    ASSERT_TRUE(Created(window));
    EXPECT_EQ(window.ekey->text(), "REMEMBERED");
    // Leading spaces and the trailing line break both go, and the box itself holds the trimmed
    // text, so whoever reads it needs no trimming of their own.
    window.ekey->setText("  PASTED-KEY\n");
    EXPECT_EQ(window.ekey->text(), "PASTED-KEY");
}

// xcb's DestroyNotify, as the X server sends it when another client destroys
// the window (xdotool windowclose).
struct XcbDestroyNotify {
    // The watch receives a bare pointer and reads the event by position, so the order and widths
    // of these fields must stay. They add up to 32 bytes, the size of an X11 event, with no gaps
    // between them.
    std::uint8_t responseType = 17;
    std::uint8_t pad0 = 0;
    std::uint16_t sequence = 0;
    std::uint32_t event = 0;
    std::uint32_t window = 0;
    std::uint8_t pad[20] = {};
};

TEST(WindowDestroyWatch, FiresOnceForTheWatchedWindowOnly) {
    int fired = 0;
    WindowDestroyWatch watch([&] { ++fired; });
    // The watch compares window numbers, so any number will do here and no real window is needed.
    watch.watch(0x2a00007);
    XcbDestroyNotify other;
    other.event = other.window = 0x2a00009;
    XcbDestroyNotify ours;
    ours.event = ours.window = 0x2a00007;
    XcbDestroyNotify unmap = ours;
    unmap.responseType = 18; // UnmapNotify: the window is only hidden

    // Two events that must not count come first, then the right one twice. A single call at the
    // end shows both the filtering and that a repeated notice is ignored.
    for (XcbDestroyNotify* event : {&other, &unmap, &ours, &ours})
        EXPECT_FALSE(watch.nativeEventFilter("xcb_generic_event_t", event, nullptr))
            << "Qt goes on handling it";
    EXPECT_EQ(fired, 0) << "not from inside the window system's event handling";
    // The callback was queued by the filter and runs only when the event loop gets its turn.
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, 1);
}

TEST_F(TformDTest, AWindowDestroyedFromOutsideEndsAsAfterAClose) {
    TformD window(settings, env, store);
    ASSERT_TRUE(Created(window));
    ASSERT_TRUE(window.manager().log().isOpen());

    // As in the program: the event loop runs, and the end leaves it.
    QTimer::singleShot(0, &window, [&] { window.windowDestroyed(); });
    // A guard against a program that never ends: after ten seconds it leaves the loop with 1, so
    // the 0 expected below can only come from the window's own end.
    QTimer giveUp;
    giveUp.callOnTimeout([] { QCoreApplication::exit(1); });
    giveUp.start(10000);
    EXPECT_EQ(QApplication::exec(), 0) << "the program did not end";

    EXPECT_FALSE(window.manager().log().isOpen()) << "the close sequence ran";
    // A timer still running here could call into a window whose log is already closed.
    EXPECT_FALSE(window.runTimer->isActive());
}

// A server that sends markup gets it shown as the characters it sent: a
// table in promotion.txt is no table in the banner.
TEST_F(TformDTest, ServerAndPackageTextsAreShownAsPlainText) {
    const QString markup = "<table><tr><td><b>SALE</b></td></tr></table>";
    settings.MakerName = markup.toStdString();
    TformD window(settings, env, store);
    window.showBanner(markup.toStdString());
    window.showStatus(markup.toStdString());
    window.showCustomer(markup.toStdString());
    RowModel row;
    row.hasRow = true;
    row.name = markup.toStdString();
    row.newMarkerX = 250;
    row.statusText = markup.toStdString();
    row.toolTip = markup.toStdString() + "\n" + markup.toStdString();
    window.addProductRow(0, row);
    TProductRowPanel* panel = window.Products[0];
    ASSERT_NE(panel, nullptr);
    // A tooltip is drawn as markup when it looks like markup: the package
    // names reach it escaped, a line each.
    QTextDocument tip;
    tip.setHtml(panel->toolTip());
    EXPECT_EQ(tip.toPlainText(), markup + "\n" + markup);
    for (QTextBlock line = tip.begin(); line.isValid(); line = line.next())
        EXPECT_TRUE(line.blockFormat().nonBreakableLines()) << "a name is never broken";

    for (QLabel* label : {window.bannerLabel, window.lStatus, window.lCustomer, window.makerLabel,
                          panel->lName, panel->statusLabel}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        EXPECT_EQ(label->text(), markup);
    }
    for (QLabel* label : {window.hintLine, panel->lInfo})
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(TformDTest, ReturnInTheKeyBoxClicksConnectWhenItCanBeClicked) {
    TformD window(settings, env, store);
    ASSERT_TRUE(Created(window));
    // Counted instead of connecting: no server here.
    QObject::disconnect(window.bConnect, &QPushButton::clicked, nullptr, nullptr);
    int clicks = 0;
    // The counter is now the only receiver, so a click has no effect beyond the count.
    QObject::connect(window.bConnect, &QPushButton::clicked, [&] { ++clicks; });
    window.ekey->setText("PL4D-TEST");
    QTest::keyClick(window.ekey, Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
    window.bConnect->setEnabled(false); // a Connect or a run is going on
    // The keypad's Enter is a key of its own in Qt. With the button disabled the count stays at 1.
    QTest::keyClick(window.ekey, Qt::Key_Enter);
    EXPECT_EQ(clicks, 1);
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
    row.items = {RowAction::Install, RowAction::Skip};
    row.style = RowStyle::Pending;
    window.addProductRow(3, row);
    TProductRowPanel* panel = window.Products[3];
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->geometry(), QRect(10, 138, 320, 25));
    EXPECT_EQ(panel->lName->text(), "Groove Kit");
    ASSERT_NE(panel->newMarker, nullptr);
    EXPECT_EQ(panel->newMarker->x(), 250);
    EXPECT_EQ(panel->lSelect->geometry(), QRect(190, 4, 120, 16));
    // The tag carries the row's slot number, not its place on the screen.
    EXPECT_EQ(panel->lSelect->property("tag").toInt(), 3);
    ASSERT_EQ(panel->lSelect->count(), 2);
    EXPECT_EQ(panel->lSelect->itemText(0), "INSTALL");
    EXPECT_EQ(panel->lSelect->itemText(1), "SKIP");
    EXPECT_FALSE(panel->lInfo->isVisibleTo(panel));

    // Slot and item are packed into one number: slot 3 with item 0 gives 30. The -1 stands for no
    // report at all.
    int reported = -1;
    QObject::connect(panel, &TProductRowPanel::actionChosen,
                     [&](int index, int item) { reported = index * 10 + item; });
    // The quiet change to item 1 must send nothing. It also prepares the next step, since a combo
    // box reports only a real change and setting 0 over 0 would be silent.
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
    // A row without a selector has a null pointer here, so code that walks the rows must test it
    // before use.
    EXPECT_EQ(window.Products[4]->lSelect, nullptr);
    EXPECT_EQ(window.Products[4]->statusLabel->text(), "Coming in spring");
    window.removeProductRows();
    // The slot stays and holds null after the removal, so a lookup by slot number remains
    // possible.
    EXPECT_EQ(window.Products[3], nullptr);
}

// Return after a step presses the next step's button: the focus leaves a
// button that goes off for it, never for the link after it.
TEST_F(TformDTest, AButtonThatGoesOffHandsTheFocusToTheNextStep) {
    TformD window(settings, env, store);
    ControlStates running;
    running.cancel = true;
    ControlStates ended;
    ended.connect = ended.options = ended.keyBox = true;
    ControlStates connected = ended;
    connected.connect = false;
    connected.install = true;
    struct Case {
        const ControlStates& before;
        QWidget* focused;
        const ControlStates& after;
        QWidget* next;
    } cases[] = {{running, window.bCancel, ended, window.bConnect},
                 {ended, window.bConnect, connected, window.bInstall},
                 {ended, window.ekey, ended, window.ekey}}; // nothing went off
    for (const Case& c : cases) {
        window.showControls(c.before);
        c.focused->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(window.focusWidget(), c.focused);
        window.showControls(c.after);
        EXPECT_EQ(window.focusWidget(), c.next) << c.focused->accessibleName().toStdString();
    }
    // Connect leaves only Cancel on while it runs: the focus Connect gave up
    // goes to Start Installation when Connect has ended, not to a link that
    // held it meanwhile.
    window.showControls(ended);
    window.bConnect->setFocus(Qt::TabFocusReason);
    window.showControls(running);
    window.showControls(connected);
    EXPECT_EQ(window.focusWidget(), window.bInstall);
}

// Also a row with nothing to do in the run (UP-TO-DATE) loses its selector:
// a choice there would change the jobs of the run going on.
TEST_F(TformDTest, WhenARunStartsNoRowKeepsALiveSelector) {
    TformD window(settings, env, store);
    RowModel upToDate;
    upToDate.hasRow = true;
    upToDate.hasSelector = true;
    upToDate.items = {RowAction::UpToDate, RowAction::Repair, RowAction::ReInstall};
    upToDate.style = RowStyle::Done;
    // Copied from the first row, so only place and choices differ and both kinds of row meet the
    // lock under the same conditions.
    RowModel install = upToDate;
    install.place = {0, 1};
    install.items = {RowAction::Install, RowAction::Skip};
    RowModel closed = upToDate;
    closed.place = {0, 2};
    closed.hasSelector = false;
    closed.statusText = "Coming in spring";
    window.addProductRow(0, upToDate);
    window.addProductRow(1, install);
    window.addProductRow(2, closed);
    window.show();

    // A temporary display is enough, because the change is made to the window's widgets and
    // outlasts it.
    RunDisplay(window).lockRowSelectors();
    for (int row : {0, 1}) {
        EXPECT_FALSE(window.Products[row]->lSelect->isVisible()) << row;
        EXPECT_TRUE(window.Products[row]->lInfo->isVisible()) << row;
    }
    // A closed row has no selector to lock, and its status text must stay on view.
    EXPECT_TRUE(window.Products[2]->statusLabel->isVisible());
}

} // namespace

namespace {

// A credential store in whose wait the window's close request arrives, as it
// can in the Secret Service's wait: the close is posted to the window and an
// event loop delivers it while Connect is running.
class ClosingCredentialStore final : public CredentialStore {
  public:
    // Success with no value inside: the store works but remembers nothing, so the window starts
    // with an empty key.
    Result<std::optional<std::string>> readKey() override { return std::optional<std::string>(); }
    Status writeKey(const std::string&) override {
        // Without a hook the store simply accepts the key, which lets the test switch the
        // interruption off again.
        if (duringWait)
            duringWait();
        return {};
    }
    Status removeKey() override { return {}; }

    std::function<void()> duringWait;
};

// Counts the close events that reach the window.
class CloseSpy final : public QObject {
  public:
    int seen = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close)
            ++seen;
        // False passes the event on, so the spy counts closes without stopping any.
        return false;
    }
};

} // namespace

TEST_F(TformDTest, ACloseArrivingWhileConnectRunsCancelsItAndTheWindowClosesAfterwards) {
    writeFile(dir.file("home/Music/Pelorin4/Installer/installer.ini"),
              "[General]\nInstallAIOnly=0\n");
    ClosingCredentialStore closing;
    TformD window(settings, env, closing);
    ASSERT_TRUE(Created(window));
    CloseSpy spy;
    window.installEventFilter(&spy);

    bool connectingAtClose = false;
    // Runs inside writeKey, deep in the call that the Connect click started. The nested loop
    // delivers the posted close there, and the zero timer ends that loop so that Connect can go
    // on.
    closing.duringWait = [&] {
        connectingAtClose = window.manager().connection().Connecting();
        QCoreApplication::postEvent(&window, new QCloseEvent);
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
    };
    window.ekey->setText("PL4D-TEST");
    window.bConnect->click();

    // If Connect never stored the key, or had already finished, everything below would pass or
    // fail for the wrong reason.
    ASSERT_TRUE(connectingAtClose) << "the close must arrive while Connect runs";
    closing.duringWait = nullptr;
    // Connect unwinds on a live worker and an open log, then the window
    // closes as usual.
    QElapsedTimer waited;
    waited.start();
    // The worker stopping is the sign that the close has gone through. The ten seconds only keep a
    // hanging window from blocking the test run.
    while (window.manager().worker().running() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(window.manager().connection().Connecting());
    EXPECT_FALSE(window.manager().worker().running()) << "the window did not close";
    EXPECT_FALSE(window.manager().log().isOpen());
    // The first close only cancels Connect and leaves the window open. The second follows by
    // itself once Connect has unwound.
    EXPECT_EQ(spy.seen, 2) << "the user's close, then the one after Connect";
    const auto lines = window.manager().log().LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Connect cancelled."), lines.end());
}

namespace {

// A link whose page cannot be opened names its address in a prompt.
TEST_F(TformDTest, ALinkThatCannotOpenTellsTheAddress) {
    settings.QuickstartUrl = "https://example.com/quickstart-guide";
    settings.WhatsNewUrl = "https://example.com/whats-new";
    TformD window(settings, env, store);
    TempDir noOpener;
    // The search path holds only an empty folder, so no program that could open a web page is
    // found there.
    ScopedEnv path("PATH", noOpener.path());

    struct Case {
        QLabel* link;
        QString address;
    } cases[] = {{window.quickstartLink, "https://example.com/quickstart-guide"},
                 {window.whatsNewLink, "https://example.com/whats-new"}};
    for (const Case& c : cases) {
        QString header, text;
        bool answered = false;
        // Queued before the click, because the prompt is modal and blocks the sending of the event
        // until someone answers it.
        QTimer::singleShot(0, &window, [&] {
            auto* form = qobject_cast<TModalForm*>(QApplication::activeModalWidget());
            // With no prompt open the flag stays false, and the check after the event reports it.
            if (!form)
                return;
            header = form->lHeader->text();
            text = form->tPrompt->toPlainText();
            answered = true;
            form->firstButton->click();
        });
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        // Delivered directly and not queued, so the prompt has been answered and both texts are
        // filled in when this returns.
        QCoreApplication::sendEvent(c.link, &release);
        EXPECT_TRUE(answered) << c.link->text().toStdString();
        EXPECT_EQ(header, "Web Page");
        EXPECT_TRUE(text.contains(c.address)) << text.toStdString();
    }
}

// Which font the window is given, and whether the design sizes must hold in it.
struct FontCase {
    std::string name;
    // A function and not a font, so the lookup happens when the case runs and not when the list of
    // cases is built.
    std::function<std::optional<QFont>()> font; // nullopt: not on this machine
    bool designSizes;
};

std::optional<QFont> tahoma() {
    // An empty name means that the design family could not be loaded, and the case then has no
    // font to test.
    const QString family = LoadDesignFamily();
    if (family.isEmpty())
        return std::nullopt;
    return QFont(family);
}

std::optional<QFont> dejaVuSans() {
    // Asked first because a QFont with an unknown family quietly falls back to another one, and
    // the case would then measure the wrong font.
    if (!QFontDatabase::hasFamily("DejaVu Sans"))
        return std::nullopt;
    return QFont("DejaVu Sans");
}

// Wider than any real family: every letter gets a pixel more.
std::optional<QFont> letterSpaced() {
    QFont font;
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    return font;
}

// Joins the window fixture with the font parameter, which a parameterised test needs when its
// fixture has none of its own.
class CaptionFontTest : public TformDTest, public ::testing::WithParamInterface<FontCase> {};

int buttonRoom(QPushButton* button) {
    QStyleOptionButton option;
    // Takes over the button's state, size and font, so the style works out the same inner
    // rectangle as when it draws the button. The width leaves out the bevel.
    option.initFrom(button);
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
}

} // namespace

// Every fixed-size caption shows its whole text: in Tahoma at the design
// sizes, in a wider font at a smaller size.
TEST_P(CaptionFontTest, EveryFixedCaptionFitsItsBox) {
    const FontCase& c = GetParam();
    std::optional<QFont> font = c.font();
    // Must come before the window is built, since an empty optional has no font to hand over.
    if (!font)
        SKIP_OUTSIDE_CI(c.name << " is not on this machine; run.sh installs it");
    TformD window(settings, env, store, *font);
    // The window is never shown here, and a widget normally gets its final style and font only
    // then. Without this step the widths could be measured in a font the user never sees.
    window.ensurePolished();
    for (QWidget* child : window.findChildren<QWidget*>())
        child->ensurePolished();

    std::vector<QLabel*> labels = {window.title,        window.keyCaption, window.quickstartLink,
                                   window.whatsNewLink, window.makerLabel, window.lOffline,
                                   window.hintLine};
    std::vector<QPushButton*> buttons = {
        window.bConnect,   window.bInstall,      window.bCancel,
        window.bUninstall, window.bOptions,      window.btechSupport,
        window.bRepairAll, window.bReinstallAll, window.bSkipAll};
    for (QLabel* label : labels) {
        const int advance = label->fontMetrics().horizontalAdvance(label->text());
        // The contents rectangle leaves out frame and margins, so the caption is held to the space
        // it can really use.
        EXPECT_LE(advance, label->contentsRect().width()) << label->text().toStdString();
    }
    for (QPushButton* button : buttons) {
        const int advance = button->fontMetrics().horizontalAdvance(button->text());
        EXPECT_LE(advance, buttonRoom(button)) << button->text().toStdString();
    }
    // Guards against a fit that was reached by shortening the caption.
    EXPECT_EQ(window.title->text(), "PELORIN 4 MANAGER");
    EXPECT_EQ(window.keyCaption->text(), "Customer Key");
    if (c.designSizes) {
        // QFontInfo names the font actually in use, whereas QFont would only repeat the family
        // that was asked for.
        EXPECT_EQ(QFontInfo(window.title->font()).family(), DesignFamily);
        EXPECT_EQ(window.title->font().pixelSize(), 20);
        EXPECT_EQ(window.keyCaption->font().pixelSize(), 12);
        EXPECT_EQ(window.btechSupport->font().pixelSize(), 12);
    }
}

INSTANTIATE_TEST_SUITE_P(Fonts, CaptionFontTest,
                         ::testing::Values(FontCase{"Tahoma", tahoma, true},
                                           FontCase{"DejaVu Sans", dejaVuSans, false},
                                           FontCase{"letter spaced", letterSpaced, false}),
                         RowNames([](const FontCase& c) { return c.name; }));

// The hint line's text stands in the middle of its box, clear of the band's
// black bottom edge.
TEST_F(TformDTest, TheHintLineStandsInTheMiddleOfItsBox) {
    TformD window(settings, env, store);
    QLabel* hint = window.hintLine;
    QImage image(hint->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    // Children only, without the window's background, so the image stays white wherever no text is
    // drawn.
    hint->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // One dark pixel settles a row. The first such row sets the top and each later one
            // moves the bottom down.
            if (qGray(image.pixel(x, y)) < 128) {
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
        }
    }
    ASSERT_GE(top, 0) << "no text drawn";
    const double middle = (top + bottom) / 2.0;
    // The box is 49 high, so the middle of the ink must lie between 20.5 and 28.5, and the lowest
    // dark row must be above 41.
    EXPECT_NEAR(middle, hint->height() / 2.0, 4.0);
    EXPECT_LT(bottom, hint->height() - 8);
}
