#include "dialogs/TLocations.h"
#include "app/Manager.h"

#include "FakeView.h"
#include "TempDir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// The dialog over a manager whose settings files live in a scratch home.
class TLocationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        manager.folders = MakeFolders(dir.file("home"), "");
        CreateFolder(manager.folders.Installer);
        manager.InstallerIni = std::make_unique<IniFile>(manager.folders.InstallerIniPath());
    }
    IniFile product() { return IniFile(manager.folders.ProductIniPath()); }

    TempDir dir;
    FakeView view;
    MemoryCredentialStore store;
    Manager manager{DefaultProgramSettings(), StartupEnvironment{}, view, store};
};

TEST_F(TLocationsTest, WithoutPreviousSoundDataTheBoxIsOffAndOkUsesTheOwnDataFolder) {
    manager.InstallerIni->writeBool("General", "UsePL3", true);
    TLocations dialog(nullptr, manager, false);
    EXPECT_FALSE(dialog.cbxUsePL3->isChecked());
    EXPECT_FALSE(dialog.cbxUsePL3->isEnabled());
    EXPECT_EQ(dialog.cbxSize->currentText(), "130%");

    dialog.cbxSize->setCurrentIndex(2);
    dialog.Button2Click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    IniFile installer(manager.folders.InstallerIniPath());
    EXPECT_EQ(installer.readString("General", "UsePL3", ""), "0");
    EXPECT_EQ(installer.readString("General", "InstallAIOnly", ""), "0");
    EXPECT_EQ(installer.readString("General", "DataFolder", ""), manager.folders.Data);
    EXPECT_EQ(product().readString("General", "SoundFolder", ""), manager.folders.Data + "/data");
    EXPECT_EQ(product().readInteger("General", "GUIScale", -1), 2);
    EXPECT_EQ(manager.switches.GUIScale, 2);
}

TEST_F(TLocationsTest, PreviousSoundDataIsUsedWhenTickedAndEnabled) {
    manager.folders.PreviousVersionData = "/Volumes/Samples/Pelorin3";
    TLocations dialog(nullptr, manager, false);
    ASSERT_TRUE(dialog.cbxUsePL3->isEnabled());
    dialog.cbxUsePL3->setChecked(true);
    dialog.Button2Click();
    EXPECT_TRUE(manager.switches.UsePL3);
    EXPECT_EQ(product().readString("General", "SoundFolder", ""), "/Volumes/Samples/Pelorin3");
}

TEST_F(TLocationsTest, OnlyTurningAiOnlyOffInChangeModeWantsSoundsAgain) {
    struct Case {
        bool changeMode, before, after, wanted;
    } cases[] = {{true, true, false, true},
                 {true, false, true, false},
                 {false, true, false, false},
                 {true, true, true, false}};
    for (const Case& c : cases) {
        manager.InstallerIni->writeBool("General", "InstallAIOnly", c.before);
        TLocations dialog(nullptr, manager, c.changeMode);
        dialog.cbxAIOnly->setChecked(c.after);
        dialog.Button2Click();
        EXPECT_EQ(manager.SoundsWantedAgain, c.wanted) << c.changeMode << c.before << c.after;
        EXPECT_EQ(manager.switches.InstallAIOnly, c.after);
    }
}

TEST_F(TLocationsTest, CancelStoresNothing) {
    TLocations dialog(nullptr, manager, true);
    dialog.cbxAIOnly->setChecked(true);
    dialog.cbxBeta->setChecked(true);
    dialog.Button3->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(manager.switches.InstallAIOnly);
    EXPECT_FALSE(manager.InstallerIni->hasKey("General", "InstallAIOnly"));
    EXPECT_FALSE(FileExists(manager.folders.ProductIniPath()));
}

} // namespace
