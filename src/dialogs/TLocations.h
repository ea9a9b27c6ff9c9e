#pragma once

#include <QDialog>

class Manager;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// The modal "Installation Options" dialog: reuse of the previous generation's
// sound data, AI files only, beta versions and the interface scale.
class TLocations final : public QDialog {
    Q_OBJECT
  public:
    TLocations(QWidget* owner, Manager& FormD, bool ChangeMode);

    QCheckBox* cbxUsePL3 = nullptr;
    QCheckBox* cbxAIOnly = nullptr;
    QCheckBox* cbxBeta = nullptr;
    QComboBox* cbxSize = nullptr;
    QPushButton* Button2 = nullptr; // OK
    QPushButton* Button3 = nullptr; // Cancel

    void FormShow();
    void Button2Click();

  private:
    Manager& FormD_;
    bool ChangeMode_;
    bool OldAIOnly_ = false;
};
