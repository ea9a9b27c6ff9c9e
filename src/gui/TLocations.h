#pragma once

#include "app/Fwd.h"

#include <QDialog>

#include <cstdint>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pelorin::gui {

// The modal "Installation Options" dialog: reuse of the previous generation's
// sound data, AI files only, beta versions, the interface scale, the library
// folder (moved when it changes) and whether downloaded packages are kept.
class TLocations final : public QDialog {
    Q_OBJECT
  public:
    TLocations(QWidget* owner, app::InstallOptions& options, bool ChangeMode);

    QCheckBox* cbxUsePL3 = nullptr;
    QCheckBox* cbxAIOnly = nullptr;
    QCheckBox* cbxBeta = nullptr;
    QComboBox* cbxSize = nullptr;
    QLineEdit* eLibrary = nullptr; // the library folder, chosen with bLibrary
    QPushButton* bLibrary = nullptr;
    QLabel* lLibraryInfo = nullptr; // its free space, or why it will not do
    QCheckBox* cbxKeepPackages = nullptr;
    QPushButton* okButton = nullptr;     // Button2
    QPushButton* cancelButton = nullptr; // Button3

    void FormShow();
    void Button2Click(); // OK
    // The folder picker's answer (bLibrary opens the picker).
    void chooseLibraryFolder(const QString& picked);

  private:
    app::InstallOptions& options_;
    bool ChangeMode_;
    bool OldAIOnly_ = false;
    std::string currentLibrary_;
    std::string chosenLibrary_;
    std::string libraryProblem_;

    void showLibrary(const std::string& folder, const std::string& problem,
                     const std::optional<std::uint64_t>& freeBytes);
    void pickLibraryFolder();
    // Moves the library to the chosen folder; false when it stayed.
    bool moveLibrary();
};

} // namespace pelorin::gui
