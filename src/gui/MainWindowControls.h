#pragma once

#include "app/Fwd.h"

class QFont;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QWidget;

namespace pelorin::gui {

// The main window's controls, named as the rest of the program knows them.
struct MainWindowControls {
    QLabel* title = nullptr;
    QLabel* quickstartLink = nullptr; // Label7
    QLabel* whatsNewLink = nullptr;   // Label8
    QLabel* makerLabel = nullptr;
    QPushButton* bConnect = nullptr;
    QPushButton* bInstall = nullptr;
    QPushButton* bCancel = nullptr;
    QPushButton* bUninstall = nullptr;
    QPushButton* bOptions = nullptr;
    QPushButton* btechSupport = nullptr;
    QLabel* keyCaption = nullptr;
    QLineEdit* ekey = nullptr;
    QToolButton* showKey = nullptr; // inside the key box, at its right end
    QLabel* lOffline = nullptr;
    QPushButton* bRepairAll = nullptr;
    QPushButton* bReinstallAll = nullptr;
    QPushButton* bSkipAll = nullptr;
    QLabel* lCustomer = nullptr;
    QLabel* lStatus = nullptr;
    QLabel* hintLine = nullptr; // Label6
    QProgressBar* pbar = nullptr;
    QLabel* imgHome = nullptr;
    QLabel* bannerLabel = nullptr; // Label9: the announcement banner
    QLabel* versionLabel = nullptr;
};

// Creates the controls on window at their places in the 800 x 600 layout,
// with their captions, tool tips, fonts (sizes in pixels of designFont's
// family) and looks. What the controls do is the window's to connect, except
// for the key box, which keeps its text trimmed and takes Return as a click
// on Connect, and masks the key unless showKey is checked. The two links
// take the keyboard focus and report their clicks and keys to window's event
// filter. Every control that can be used carries an accessible name and
// description.
void BuildMainWindowControls(QWidget& window, MainWindowControls& controls,
                             const app::ProgramSettings& settings, const QFont& designFont);

} // namespace pelorin::gui
