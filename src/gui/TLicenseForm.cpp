#include "gui/TLicenseForm.h"

#include "base/RtfText.h"
#include "gui/DialogKeys.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>

namespace pelorin::gui {

TLicenseForm::TLicenseForm(QWidget* owner, const QString& builtIn, const QString& text)
    : QDialog(owner), builtIn_(builtIn) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setModal(true);
    setFixedSize(782, 480);
    // By object name, not class name: Qt knows the class as
    // pelorin::gui::TLicenseForm, which a plain type selector does not match.
    setObjectName("TLicenseForm");
    setWindowTitle("License Agreement");
    setStyleSheet("QDialog#TLicenseForm { background: #eae3d9; }");

    Label1 = new QLabel("License Agreement", this);
    Label1->setGeometry(0, 0, 782, 25);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setStyleSheet("font-size: 16px; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                          "stop:0 #f4f4f4, stop:1 #b8b8b8);");

    mLicense = new QTextEdit(this);
    mLicense->setGeometry(7, 24, 769, 425);
    mLicense->setReadOnly(true);
    mLicense->setAcceptRichText(false);
    mLicense->setLineWrapMode(QTextEdit::WidgetWidth);
    mLicense->setStyleSheet("font-size: 10pt;");
    // Paragraphs sit close, as in a word processor: blank ones between
    // them make the spacing.
    mLicense->document()->setDefaultStyleSheet("p { margin-top: 0px; margin-bottom: 0px; }");
    showAgreement(text.isEmpty() ? builtIn : text);

    cancelButton = new QPushButton("Cancel Installation", this);
    cancelButton->setGeometry(6, 456, 304, 22);
    agreeButton = new QPushButton("I Agree", this);
    agreeButton->setGeometry(472, 456, 304, 22);
    mLicense->setAccessibleName("License Agreement");
    mLicense->setAccessibleDescription("The terms you agree to with I Agree");
    cancelButton->setAccessibleName(cancelButton->text());
    cancelButton->setAccessibleDescription("Declines the agreement; nothing is installed");
    agreeButton->setAccessibleName(agreeButton->text());
    agreeButton->setAccessibleDescription("Accepts the agreement and starts the installation");
    for (QPushButton* b : {cancelButton, agreeButton})
        b->setAutoDefault(false);
    connect(agreeButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// The vendor's RTF is converted to rich text made only of its escaped
// characters and a few tags of our own; nothing else the server sends is ever
// read as markup. An RTF document without any words leaves the built-in
// agreement in place: the user must be able to read what he agrees to.
void TLicenseForm::showAgreement(const QString& text) {
    const std::string bytes = text.toStdString();
    if (!base::LooksLikeRtf(bytes)) {
        mLicense->setPlainText(text);
        return;
    }
    const std::string rich = base::RtfToRichText(bytes);
    if (base::RichTextWords(rich).find_first_not_of(" \n\t\xC2\xA0") == std::string::npos) {
        mLicense->setPlainText(builtIn_);
        return;
    }
    mLicense->setHtml(QString::fromStdString(rich));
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

} // namespace pelorin::gui
