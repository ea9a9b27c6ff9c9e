/*
 * Drives the TLocations dialog through its own widgets and checks what OK, Cancel and the keyboard
 * leave behind in the settings files, the process state and the library folder. A test builds the
 * dialog over the fixture's InstallOptions, changes some controls, ends or tries to end the
 * dialog, then reads the results from disk and from the shared state. Because that state and the
 * installer settings outlive a dialog, tests that loop over several dialogs must set or reset what
 * the next round depends on. The last two tests compare pictures of the controls instead of stored
 * values.
 */
#include "gui/TLocations.h"
#include "app/InstallOptions.h"
#include "base/Files.h"
#include "base/IniFile.h"
#include "gui/TModalForm.h"

#include "FakeView.h"
#include "TempDir.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

using namespace pelorin::base;
using namespace pelorin::model;
using namespace pelorin::app;
using namespace pelorin::gui;

namespace {

// The dialog over install options whose settings files live in a scratch home.
class TLocationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        state.folders = MakeFolders(dir.file("home"), "");
        // The folder has to exist before the settings file in it is opened; the ASSERT ends the
        // test if opening fails.
        CreateFolder(state.folders.Installer);
        ASSERT_TRUE(installer.open(state.folders.InstallerIniPath()).ok());
    }
    // Builds a new IniFile on each call, so a check does not read through an object made before OK
    // was pressed.
    IniFile product() { return IniFile(state.folders.ProductIniPath()); }

    TempDir dir;
    FakeView view;
    ProcessState state;
    IniFile installer;
    // Declared last because members are initialised in declaration order and this one is built
    // from view, installer and state. It exists before SetUp fills in the folders, so it has to
    // see later changes to state.
    InstallOptions options{view, installer, state};
};

TEST_F(TLocationsTest, WithoutPreviousSoundDataTheBoxIsOffAndOkUsesTheOwnDataFolder) {
    // A stored tick does not count while there is no previous sound data: the box still comes up
    // off and disabled, and OK writes "0" over the stored value.
    ASSERT_TRUE(installer.writeBool("General", "UsePL3", true).ok());
    TLocations dialog(nullptr, options, false);
    EXPECT_FALSE(dialog.cbxUsePL3->isChecked());
    EXPECT_FALSE(dialog.cbxUsePL3->isEnabled());
    EXPECT_EQ(dialog.cbxSize->currentText(), "130%");

    // The position in the list is what gets stored, not the percentage: index 2 comes back as
    // GUIScale 2.
    dialog.cbxSize->setCurrentIndex(2);
    dialog.Button2Click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Hides the fixture's installer on purpose of reading the file afresh, so the values checked
    // below have reached the disk.
    IniFile installer(state.folders.InstallerIniPath());
    EXPECT_EQ(installer.readString("General", "UsePL3", ""), "0");
    EXPECT_EQ(installer.readString("General", "InstallAIOnly", ""), "0");
    EXPECT_EQ(installer.readString("General", "DataFolder", ""), state.folders.Data);
    EXPECT_EQ(product().readString("General", "SoundFolder", ""), state.folders.Data + "/data");
    EXPECT_EQ(product().readInteger("General", "GUIScale", -1), 2);
    EXPECT_EQ(state.switches.GUIScale, 2);
}

TEST_F(TLocationsTest, PreviousSoundDataIsUsedWhenTickedAndEnabled) {
    // Set before the dialog is built, since the box must already be enabled when it is first
    // looked at.
    state.folders.PreviousVersionData = "/Volumes/Samples/Pelorin3";
    TLocations dialog(nullptr, options, false);
    ASSERT_TRUE(dialog.cbxUsePL3->isEnabled());
    dialog.cbxUsePL3->setChecked(true);
    dialog.Button2Click();
    EXPECT_TRUE(state.switches.UsePL3);
    EXPECT_EQ(product().readString("General", "SoundFolder", ""), "/Volumes/Samples/Pelorin3");
}

TEST_F(TLocationsTest, OnlyTurningAiOnlyOffInChangeModeWantsSoundsAgain) {
    struct Case {
        bool changeMode, before, after, wanted;
    } cases[] = {{true, true, false, true},
                 {true, false, true, false},
                 {false, true, false, false},
                 {true, true, true, false}};
    // One options object serves all four rounds, so the false expected in the second round also
    // shows that the true from the first is not left over.
    for (const Case& c : cases) {
        ASSERT_TRUE(installer.writeBool("General", "InstallAIOnly", c.before).ok());
        TLocations dialog(nullptr, options, c.changeMode);
        dialog.cbxAIOnly->setChecked(c.after);
        dialog.Button2Click();
        // The flags print as digits: 110 means change mode, AI only before, not after, which is
        // the one case that wants the sounds again.
        EXPECT_EQ(options.SoundsWantedAgain(), c.wanted) << c.changeMode << c.before << c.after;
        EXPECT_EQ(state.switches.InstallAIOnly, c.after);
    }
}

TEST_F(TLocationsTest, CancelStoresNothing) {
    TLocations dialog(nullptr, options, true);
    dialog.cbxAIOnly->setChecked(true);
    dialog.cbxBeta->setChecked(true);
    dialog.cancelButton->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(state.switches.InstallAIOnly);
    EXPECT_FALSE(installer.hasKey("General", "InstallAIOnly"));
    // SetUp does not create the product file, so its absence shows that Cancel wrote nothing
    // there.
    EXPECT_FALSE(FileExists(state.folders.ProductIniPath()));
}

TEST_F(TLocationsTest, AnotherLibraryFolderMovesTheLibraryOnOkWithTheOtherChoices) {
    CreateFolder(state.folders.Data + "/data/sounds");
    writeFile(state.folders.Data + "/data/sounds/kick.wav", "kick");
    // Copied now because OK changes state.folders.Data to the new place.
    const std::string old = state.folders.Data;
    CreateFolder(dir.file("drive2"));
    TLocations dialog(nullptr, options, true);
    EXPECT_EQ(dialog.eLibrary->text().toStdString(), old);
    EXPECT_TRUE(dialog.cbxKeepPackages->isChecked());

    // The chosen folder is only the parent: picking drive2 gives drive2/Pelorin4Install as the
    // library.
    dialog.chooseLibraryFolder(QString::fromStdString(dir.file("drive2")));
    const std::string moved = dir.file("drive2/Pelorin4Install");
    EXPECT_EQ(dialog.eLibrary->text().toStdString(), moved);
    // The amount of free space differs between machines, so only the ending is compared.
    EXPECT_TRUE(dialog.lLibraryInfo->text().endsWith(" free"))
        << dialog.lLibraryInfo->text().toStdString();
    dialog.cbxKeepPackages->setChecked(false);
    dialog.Button2Click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(readFile(moved + "/data/sounds/kick.wav"), "kick");
    EXPECT_FALSE(FileExists(old + "/data/sounds/kick.wav"));
    EXPECT_EQ(state.folders.Data, moved);
    EXPECT_FALSE(state.switches.KeepPackages);
    IniFile records(state.folders.InstallerIniPath());
    EXPECT_EQ(records.readString("General", "LibraryFolder", ""), moved);
    EXPECT_EQ(records.readString("General", "DataFolder", ""), moved);
    EXPECT_EQ(records.readString("General", "KeepPackages", ""), "0");
    EXPECT_EQ(product().readString("General", "SoundFolder", ""), moved + "/data");
}

TEST_F(TLocationsTest, AFolderThatWillNotDoSaysWhyAndOkKeepsTheDialogAndTheLibrary) {
    CreateFolder(state.folders.Data);
    // Choosing "full" leads to full/Pelorin4Install, which already holds a file that is not the
    // library's, and so it is refused.
    CreateFolder(dir.file("full/Pelorin4Install"));
    writeFile(dir.file("full/Pelorin4Install/mine.txt"), "mine");
    TLocations dialog(nullptr, options, true);
    dialog.chooseLibraryFolder(QString::fromStdString(dir.file("full")));
    EXPECT_EQ(dialog.lLibraryInfo->text(),
              "This folder holds other files; choose an empty or a new one.");
    // The answer must be in place before the click, as Button2Click runs to its end before
    // returning.
    SetNextPromptAnswer(1);
    dialog.Button2Click();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(readFile(dir.file("full/Pelorin4Install/mine.txt")), "mine");
    EXPECT_FALSE(installer.hasKey("General", "LibraryFolder"));
    EXPECT_TRUE(FolderExists(state.folders.Data));
}

TEST_F(TLocationsTest, ReturnKeepsTheOptionsAndEscapeThrowsThemAway) {
    for (const auto& [key, result] :
         {std::pair{Qt::Key_Return, QDialog::Accepted}, std::pair{Qt::Key_Enter, QDialog::Accepted},
          std::pair{Qt::Key_Escape, QDialog::Rejected}}) {
        TLocations dialog(nullptr, options, true);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        dialog.cbxBeta->setFocus(Qt::TabFocusReason); // where a keyboard user may be
        dialog.cbxBeta->setChecked(true);
        QTest::keyClick(dialog.cbxBeta, key);
        EXPECT_EQ(dialog.result(), result) << key;
        EXPECT_EQ(state.switches.InstallBetas, result == QDialog::Accepted) << key;
        // An accepted round leaves the switch on, and the Escape round expects it off.
        state.switches.InstallBetas = false;
    }
}

// Not only the little box: the caption a user reads says it too.
TEST_F(TLocationsTest, ABoxThatCannotBeTickedHasADimmedCaption) {
    TLocations dialog(nullptr, options, false);
    dialog.show();
    QCheckBox* const box = dialog.cbxUsePL3;
    ASSERT_FALSE(box->isEnabled()); // no previous sound data here
    const auto caption = [box] {
        const QImage whole = box->grab().toImage();
        // Cuts off the box and the gap beside it, so only the caption is compared; with a 16 pixel
        // box and a gap of 6, the first 26 columns go.
        const int indicator =
            box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
            box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box) + 4;
        return whole.copy(indicator, 0, whole.width() - indicator, whole.height());
    };
    const QImage disabled = caption();
    box->setEnabled(true);
    EXPECT_NE(caption(), disabled);
}

} // namespace

// A keyboard user sees where he is: each control looks different with the
// focus, whatever the dialog's own colours do to the style.
TEST_F(TLocationsTest, EveryControlShowsTheKeyboardFocus) {
    TLocations dialog(nullptr, options, false);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QWidget* const controls[] = {dialog.cbxUsePL3,       dialog.cbxAIOnly, dialog.cbxBeta,
                                 dialog.cbxSize,         dialog.eLibrary,  dialog.bLibrary,
                                 dialog.cbxKeepPackages, dialog.okButton,  dialog.cancelButton};
    // As after a Tab: styles draw the focus frame once the keyboard moved it.
    dialog.setAttribute(Qt::WA_KeyboardFocusChange);
    for (QWidget* control : controls) {
        // A disabled control cannot take the focus; cbxUsePL3 is one here, without previous sound
        // data.
        if (!control->isEnabled())
            continue;
        // The first picture needs the focus elsewhere: on cbxBeta, or on okButton when cbxBeta
        // itself is being tested.
        dialog.cbxBeta->setFocus();
        if (control == dialog.cbxBeta)
            dialog.okButton->setFocus();
        const QImage without = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        // Without the focus both pictures could match for the wrong reason, so the test stops
        // here.
        ASSERT_TRUE(control->hasFocus()) << control->metaObject()->className();
        const QImage with = control->grab().toImage();
        EXPECT_NE(with, without) << control->metaObject()->className() << " "
                                 << control->accessibleName().toStdString();
    }
}
