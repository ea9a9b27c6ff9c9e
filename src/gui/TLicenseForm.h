#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QTextEdit;
class QPushButton;

namespace pelorin::gui {

// The licence agreement, shown before the first installation: "I Agree"
// (or Return) accepts it, "Cancel Installation" (or Escape) declines.
class TLicenseForm final : public QDialog {
    Q_OBJECT
  public:
    // text replaces the built-in agreement when it is not empty: an RTF
    // document shows as its formatted words, any other text as plain lines.
    TLicenseForm(QWidget* owner, const QString& builtIn, const QString& text);

    QLabel* Label1 = nullptr;            // "License Agreement"
    QTextEdit* mLicense = nullptr;       // the agreement
    QPushButton* agreeButton = nullptr;  // Button1, "I Agree"
    QPushButton* cancelButton = nullptr; // Button2, "Cancel Installation"

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override; // FormKeyUp

  private:
    void showAgreement(const QString& text);

    QString builtIn_;
};

} // namespace pelorin::gui
