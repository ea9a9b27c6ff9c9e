#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The licence agreement, shown before the first installation: "I Agree"
// (or Return) accepts it, "Cancel Installation" (or Escape) declines.
class TLicenseForm final : public QDialog {
    Q_OBJECT
  public:
    // text replaces the built-in agreement when it is not empty.
    TLicenseForm(QWidget* owner, const QString& builtIn, const QString& text);

    QLabel* Label1 = nullptr;            // "License Agreement"
    QPlainTextEdit* mLicense = nullptr;  // the agreement
    QPushButton* agreeButton = nullptr;  // Button1, "I Agree"
    QPushButton* cancelButton = nullptr; // Button2, "Cancel Installation"

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override; // FormKeyUp
};
