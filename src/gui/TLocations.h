#pragma once

#include "app/Fwd.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace pelorin::gui {

// The modal "Installation Options" dialog: reuse of the previous generation's
// sound data, AI files only, beta versions and the interface scale.
class TLocations final : public QDialog {
    Q_OBJECT
  public:
    TLocations(QWidget* owner, app::InstallOptions& options, bool ChangeMode);

    QCheckBox* cbxUsePL3 = nullptr;
    QCheckBox* cbxAIOnly = nullptr;
    QCheckBox* cbxBeta = nullptr;
    QComboBox* cbxSize = nullptr;
    QPushButton* okButton = nullptr;     // Button2
    QPushButton* cancelButton = nullptr; // Button3

    void FormShow();
    void Button2Click(); // OK

  private:
    app::InstallOptions& options_;
    bool ChangeMode_;
    bool OldAIOnly_ = false;
};

} // namespace pelorin::gui
