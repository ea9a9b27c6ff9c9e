#include "app/InstallOptions.h"
#include "base/Files.h"
#include "base/IniFile.h"
#include "gui/TLicenseForm.h"
#include "gui/TLocations.h"

#include "FakeView.h"
#include "TempDir.h"

#include <QColor>
#include <QImage>
#include <QPoint>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace pelorin::base;
using namespace pelorin::model;
using namespace pelorin::app;
using namespace pelorin::gui;

namespace {

// Each dialog is drawn offscreen and its own background read at a point that
// no control covers: the captions are drawn for that colour (white on slate in
// the options), so the light default showing through makes them unreadable.
class DialogBackgroundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        state.folders = MakeFolders(dir.file("home"), "");
        CreateFolder(state.folders.Installer);
        ASSERT_TRUE(installer.open(state.folders.InstallerIniPath()).ok());
    }

    TempDir dir;
    FakeView view;
    ProcessState state;
    IniFile installer;
    InstallOptions options{view, installer, state};
};

TEST_F(DialogBackgroundTest, EachDialogPaintsItsOwnBackgroundBetweenItsControls) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> make;
        QPoint bare; // between the controls, on the dialog itself
        QColor background;
    };
    const Case cases[] = {
        {"install options",
         [&] { return std::make_unique<TLocations>(nullptr, options, false); },
         {5, 132},
         QColor(112, 128, 144)},
        {"licence",
         [] { return std::make_unique<TLicenseForm>(nullptr, "built in", ""); },
         {390, 466},
         QColor(0xea, 0xe3, 0xd9)},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QDialog> dialog = c.make();
        ASSERT_EQ(dialog->childAt(c.bare), nullptr) << c.name << ": the spot must be bare";
        const QImage image = dialog->grab().toImage();
        ASSERT_FALSE(image.isNull()) << c.name;
        EXPECT_EQ(image.pixelColor(c.bare).name().toStdString(), c.background.name().toStdString())
            << c.name;
    }
}

} // namespace
