#include "gui/RunDisplay.h"

#include "app/ControlStates.h"
#include "app/Manager.h"
#include "gui/TLicenseForm.h"
#include "gui/TProductRowPanel.h"
#include "gui/TformD.h"

#include "FakeView.h"
#include "HttpsTestServer.h"
#include "LocalSettings.h"
#include "ManagerTestBase.h"
#include "TempDir.h"

#include <QComboBox>
#include <QGraphicsEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace pelorin::model;
using namespace pelorin::server;
using namespace pelorin::app;
using namespace pelorin::gui;

namespace {

class RunDisplayTest : public ManagerTestBase {};

TEST_F(RunDisplayTest, CaptionsAndMasking) {
    TformD window(settings, env, store);
    window.show();
    RunDisplay display(window);
    display.setCaptions({"Start Packaging", "Load Install",
                         "Copy && paste your customer key from your delivery email into the box "
                         "above and click [Connect]...",
                         true});
    EXPECT_EQ(window.bInstall->text(), "Start Packaging");
    EXPECT_EQ(window.bConnect->text(), "Load Install");
    // The caption is passed with a doubled ampersand and must reach the label as a single one,
    // since the hint is shown as plain text.
    EXPECT_TRUE(window.hintLine->text().startsWith("Copy & paste"));
    EXPECT_EQ(window.ekey->echoMode(), QLineEdit::Password);
}

// Each blink turns black text red and text of any other colour black.
TEST_F(RunDisplayTest, TheHintBlinksBlackToRedAndAnyOtherColourToBlack) {
    // Only exact black turns red. Grey 808080 first becomes black and then, black now, becomes
    // red, and 010000 takes the same path although the eye sees it as black.
    struct Case {
        const char* name;
        QRgb start, once, twice;
    } cases[] = {
        {"black", 0xFF000000, 0xFFFF0000, 0xFF000000},
        {"red", 0xFFFF0000, 0xFF000000, 0xFFFF0000},
        {"grey", 0xFF808080, 0xFF000000, 0xFFFF0000},
        {"nearly black", 0xFF010000, 0xFF000000, 0xFFFF0000},
    };
    TformD window(settings, env, store);
    window.show();
    RunDisplay display(window);
    const auto hintColour = [&] {
        return window.hintLine->palette()
            .color(QPalette::WindowText)
            .name(QColor::HexArgb)
            .toStdString();
    };
    const auto argb = [](QRgb rgb) {
        return QColor::fromRgba(rgb).name(QColor::HexArgb).toStdString();
    };
    // The second blink starts from the colour the first one left, so each case checks two steps in
    // a row. The palette is set afresh for each case, which keeps the cases independent.
    for (const Case& c : cases) {
        QPalette palette = window.hintLine->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgba(c.start));
        window.hintLine->setPalette(palette);
        display.blinkHint();
        EXPECT_EQ(hintColour(), argb(c.once)) << c.name << ", first blink";
        display.blinkHint();
        EXPECT_EQ(hintColour(), argb(c.twice)) << c.name << ", second blink";
    }
}

TEST_F(RunDisplayTest, ARowDuringARunShowsItsProgressInsteadOfItsSelector) {
    TformD window(settings, env, store);
    RowModel row;
    row.hasRow = true;
    row.hasSelector = true;
    row.items = {RowAction::Install, RowAction::Skip};
    row.style = RowStyle::Pending;
    // The row sits in slot 2, and the same number addresses it in every later call.
    window.addProductRow(2, row);
    window.show();
    RunDisplay display(window);

    display.showRowProgress(2, std::string("Downloading..."), RowStyle::Pending);
    TProductRowPanel* panel = window.Products[2];
    // Visibility can only be asserted because the window was shown above: a child of a hidden
    // window counts as invisible whatever its own setting.
    EXPECT_FALSE(panel->lSelect->isVisible());
    EXPECT_TRUE(panel->lInfo->isVisible());
    EXPECT_EQ(panel->lInfo->text(), "Downloading...");
    // A missing text means no change to the text, while the style is still applied.
    display.showRowProgress(2, std::nullopt, RowStyle::Done);
    EXPECT_EQ(panel->lInfo->text(), "Downloading...") << "no text: the text stays";
    EXPECT_EQ(panel->style(), RowStyle::Done);

    display.setProgressBar(42);
    EXPECT_TRUE(window.pbar->isVisible());
    EXPECT_EQ(window.pbar->value(), 42);
    // An empty value hides the bar, which is different from a value of 0.
    display.setProgressBar(std::nullopt);
    EXPECT_FALSE(window.pbar->isVisible());

    // The buttons follow the controls the phase draws, every one of them.
    ControlContext context;
    // Work to run and something to uninstall are both present, so a button disabled below is
    // disabled by the phase and not for lack of anything to do.
    context.runnableJob = true;
    context.uninstallAvailable = true;
    window.showControls(ControlsFor(Phase::Running, context));
    EXPECT_TRUE(window.bCancel->isEnabled());
    EXPECT_FALSE(window.bOptions->isEnabled());
    EXPECT_FALSE(window.bConnect->isEnabled());
    EXPECT_FALSE(window.bInstall->isEnabled());
    EXPECT_TRUE(window.bInstall->graphicsEffect()->isEnabled()) << "Start keeps its highlight";
    EXPECT_FALSE(window.bUninstall->isEnabled());
    EXPECT_FALSE(window.btechSupport->isEnabled());
    EXPECT_FALSE(window.bSkipAll->isVisible());
    EXPECT_FALSE(window.ekey->isEnabled());
    // The context is unchanged from the running phase, so every difference from here on comes from
    // the phase alone.
    window.showControls(ControlsFor(Phase::Connected, context));
    EXPECT_FALSE(window.bCancel->isEnabled());
    EXPECT_TRUE(window.bInstall->isEnabled());
    EXPECT_TRUE(window.bSkipAll->isVisible());
    EXPECT_TRUE(window.bReinstallAll->isEnabled());
    EXPECT_TRUE(panel->lSelect->isEnabled());
    // After the run the highlight has moved from Start to Connect, and the row selectors are
    // locked again.
    window.showControls(ControlsFor(Phase::RunOver, context));
    EXPECT_TRUE(window.bConnect->isEnabled());
    EXPECT_TRUE(window.bConnect->graphicsEffect()->isEnabled());
    EXPECT_FALSE(window.bInstall->graphicsEffect()->isEnabled());
    EXPECT_FALSE(panel->lSelect->isEnabled());
}

TEST(TLicenseForm, ReturnAgreesEscapeDeclinesOnRelease) {
    struct Case {
        Qt::Key key;
        int result;
    } cases[] = {{Qt::Key_Return, QDialog::Accepted}, {Qt::Key_Escape, QDialog::Rejected}};
    for (const Case& c : cases) {
        TLicenseForm form(nullptr, "built in", "");
        // exec() blocks until the dialog ends, so the keys are queued beforehand and are sent once
        // its event loop runs.
        QTimer::singleShot(0, &form, [&] {
            QTest::keyPress(&form, c.key);
            EXPECT_TRUE(form.isVisible()) << "a press alone must not end the dialog";
            QTest::keyRelease(&form, c.key);
        });
        EXPECT_EQ(form.exec(), c.result);
    }
}

TEST(TLicenseForm, TheServersRtfShowsAsWordsAnyOtherTextAsPlainLines) {
    TLicenseForm builtIn(nullptr, "our own wording", "");
    EXPECT_EQ(builtIn.mLicense->toPlainText(), "our own wording");
    TLicenseForm served(nullptr, "our own wording",
                        "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\b Terms}\\par caf\\'e9 "
                        "<b>x</b>\\par}");
    // The first \par becomes the line break, \'e9 becomes an accented e, and the font table leaves
    // no words behind. The angle brackets are ordinary characters in RTF and stay as they are.
    EXPECT_EQ(served.mLicense->toPlainText(), QString::fromUtf8("Terms\ncaf\u00e9 <b>x</b>"));
    EXPECT_TRUE(served.mLicense->isReadOnly());
    // Markup in a text that is not RTF is shown, never obeyed.
    TLicenseForm plain(nullptr, "our own wording", "<h1>Terms</h1>\n&amp; more");
    EXPECT_EQ(plain.mLicense->toPlainText(), "<h1>Terms</h1>\n&amp; more");
    // An RTF document with no words to read leaves the built-in agreement.
    TLicenseForm empty(nullptr, "our own wording", "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\par}");
    // The font name Arial does not count as a word to read, so this document is treated as empty.
    EXPECT_EQ(empty.mLicense->toPlainText(), "our own wording");
    EXPECT_EQ(served.agreeButton->text(), "I Agree");
    EXPECT_EQ(served.cancelButton->text(), "Cancel Installation");
}

} // namespace
