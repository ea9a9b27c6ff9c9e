#include "app/InstallOptions.h"
#include "base/Files.h"
#include "base/IniFile.h"
#include "gui/AppIcon.h"
#include "gui/TLibraryMoveDialog.h"
#include "gui/TLicenseForm.h"
#include "gui/TLocations.h"
#include "gui/TModalForm.h"
#include "gui/TProductRowPanel.h"
#include "gui/TformD.h"
#include "server/ProductScan.h"

#include "FakeView.h"
#include "ManagerTestBase.h"
#include "ScopedEnv.h"
#include "TempDir.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pelorin::base;
using namespace pelorin::model;
using namespace pelorin::server;
using namespace pelorin::app;
using namespace pelorin::gui;

namespace {

bool Interactive(QWidget* w) {
    return (w->focusPolicy() & Qt::TabFocus) || qobject_cast<QAbstractButton*>(w) ||
           qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
           qobject_cast<QAbstractSlider*>(w) || qobject_cast<QAbstractSpinBox*>(w);
}

// The controls a screen reader would announce without a name or a
// description, each as "class 'caption'".
std::vector<std::string> UnnamedControls(QWidget& root) {
    std::vector<std::string> unnamed;
    for (QWidget* w : root.findChildren<QWidget*>()) {
        // A combo box's inner list and line edits are parts of it, not controls.
        if (!Interactive(w) || qobject_cast<QComboBox*>(w->parentWidget()) ||
            w->inherits("QComboBoxPrivateContainer") || w->window() != &root ||
            w->parentWidget()->objectName().startsWith("qt_scrollarea"))
            continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        // On Linux Qt reports a combo box's current item as its name and hands
        // the name over as a relation: that one is read from the widget.
        const QString name = qobject_cast<QComboBox*>(w) ? w->accessibleName()
                             : a                         ? a->text(QAccessible::Name)
                                                         : QString();
        // There a screen reader tells what a combo box chooses by the label
        // it is the buddy of: one without says only the chosen item.
        const bool labelled =
            !qobject_cast<QComboBox*>(w) || (a && !a->relations(QAccessible::Label).isEmpty());
        if (!a || name.trimmed().isEmpty() ||
            a->text(QAccessible::Description).trimmed().isEmpty() || !labelled) {
            QString caption;
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                caption = b->text();
            unnamed.push_back(std::string(w->metaObject()->className()) + " '" +
                              caption.toStdString() + "'");
        }
    }
    return unnamed;
}

std::string Joined(const std::vector<std::string>& list) {
    std::string all;
    for (const std::string& s : list)
        all += s + "; ";
    return all;
}

RowModel SelectorRow(const std::string& name, int line) {
    RowModel row;
    row.hasRow = true;
    row.place = {0, line};
    row.name = name;
    row.hasSelector = true;
    row.items = {RowAction::Install, RowAction::Skip};
    return row;
}

class AccessibilityTest : public ManagerTestBase {};

} // namespace

TEST_F(AccessibilityTest, EveryControlOfTheMainWindowHasANameAndADescription) {
    TformD window(settings, env, store);
    window.addProductRow(0, SelectorRow("Pelorin 4 Sounds", 0));
    window.addProductRow(1, SelectorRow("Pelorin 4 Core", 1));
    EXPECT_EQ(Joined(UnnamedControls(window)), "");

    struct Case {
        QWidget* control;
        QString name;
    } cases[] = {
        {window.ekey, "Customer Key"},
        {window.showKey, "Show key"},
        {window.bConnect, "Connect"},
        {window.quickstartLink, "Quickstart Guide"},
        {window.whatsNewLink, "What's New?"},
        {window.Products[0]->lSelect, "Pelorin 4 Sounds: action"},
        {window.Products[1]->lSelect, "Pelorin 4 Core: action"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.control->accessibleName(), c.name);
}

TEST_F(AccessibilityTest, EveryDialogHasATitleAndNamedControls) {
    TempDir dir;
    FakeView view;
    ProcessState state;
    state.folders = MakeFolders(dir.file("home"), "");
    CreateFolder(state.folders.Installer);
    IniFile installer;
    ASSERT_TRUE(installer.open(state.folders.InstallerIniPath()).ok());
    InstallOptions options{view, installer, state};

    TLocations locations(nullptr, options, false);
    TLicenseForm licence(nullptr, "The agreement.", "");
    TLibraryMoveDialog move(nullptr, options.libraryMove(), dir.file("drive2/Pelorin4Install"));
    TModalForm prompt(nullptr);
    prompt.setUp(PromptMode::Confirmation, "Cancel Installation",
                 "Installations are still in progress. Are you sure you want to exit?", "YES",
                 "NO");
    struct Case {
        QDialog* dialog;
        QString title;
    } cases[] = {
        {&locations, "Installation Options"},
        {&licence, "License Agreement"},
        {&move, "Moving the Library"},
        {&prompt, "Confirmation"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.dialog->windowTitle(), c.title);
        EXPECT_EQ(Joined(UnnamedControls(*c.dialog)), "") << c.title.toStdString();
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&prompt)->text(QAccessible::Name),
              "Cancel Installation");
}

// Quickstart and What's New are reached with Tab and opened with Return or
// Space; without a browser the prompt that names the page shows they opened.
TEST_F(AccessibilityTest, TheLinksAreReachedWithTabAndOpenedFromTheKeyboard) {
    settings.QuickstartUrl = "https://example.com/quickstart-guide";
    settings.WhatsNewUrl = "https://example.com/whats-new";
    TformD window(settings, env, store);
    TempDir noOpener;
    ScopedEnv path("PATH", noOpener.path());
    // Tab goes from one link to the other (the window is not shown here: its
    // start-up checks would run).
    EXPECT_TRUE(window.quickstartLink->focusPolicy() & Qt::TabFocus);
    EXPECT_TRUE(window.whatsNewLink->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(window.quickstartLink->nextInFocusChain(), window.whatsNewLink);

    struct Case {
        QLabel* link;
        Qt::Key key;
        const char* address;
    } cases[] = {{window.quickstartLink, Qt::Key_Return, "quickstart-guide"},
                 {window.whatsNewLink, Qt::Key_Space, "whats-new"}};
    for (const Case& c : cases) {
        QString text;
        QTimer::singleShot(0, &window, [&text] {
            if (auto* form = qobject_cast<TModalForm*>(QApplication::activeModalWidget())) {
                text = form->tPrompt->toPlainText();
                form->firstButton->click();
            }
        });
        QTest::keyClick(c.link, c.key);
        EXPECT_TRUE(text.contains(c.address)) << text.toStdString();
    }
}

// The window manager and the task switcher show the program's own icon.
TEST(AppIcon, TheIconIsBuiltInInEverySize) {
    const QIcon icon = ApplicationIcon();
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 32, 48, 256})
        EXPECT_EQ(icon.pixmap(QSize(size, size)).size(), QSize(size, size)) << size;
}
