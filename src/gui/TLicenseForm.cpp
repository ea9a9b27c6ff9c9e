#include "gui/TLicenseForm.h"

#include "gui/DialogKeys.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

TLicenseForm::TLicenseForm(QWidget* owner, const QString& builtIn, const QString& text)
    : QDialog(owner) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setModal(true);
    setFixedSize(782, 480);
    setStyleSheet("TLicenseForm { background: #eae3d9; }");

    Label1 = new QLabel("License Agreement", this);
    Label1->setGeometry(0, 0, 782, 25);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setStyleSheet("font-size: 16px; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                          "stop:0 #f4f4f4, stop:1 #b8b8b8);");

    mLicense = new QPlainTextEdit(this);
    mLicense->setGeometry(7, 24, 769, 425);
    mLicense->setReadOnly(true);
    mLicense->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mLicense->setStyleSheet("font-size: 10pt;");
    // The server's text goes in unchanged, as plain lines: no formatting of
    // it is interpreted.
    mLicense->setPlainText(text.isEmpty() ? builtIn : text);

    cancelButton = new QPushButton("Cancel Installation", this);
    cancelButton->setGeometry(6, 456, 304, 22);
    agreeButton = new QPushButton("I Agree", this);
    agreeButton->setGeometry(472, 456, 304, 22);
    for (QPushButton* b : {cancelButton, agreeButton})
        b->setAutoDefault(false);
    connect(agreeButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TLicenseForm::keyPressEvent(QKeyEvent* event) {
    if (!IsAnswerKeyPress(event))
        QDialog::keyPressEvent(event);
}

void TLicenseForm::keyReleaseEvent(QKeyEvent* event) {
    if (std::optional<bool> agree = AnswerKeyReleased(event))
        *agree ? accept() : reject();
    else
        QDialog::keyReleaseEvent(event);
}
