#include "gui/TLocations.h"

#include "app/InstallOptions.h"
#include "gui/TModalForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

namespace pelorin::gui {

namespace {

void describe(QAbstractButton* control, const QString& description) {
    control->setAccessibleName(control->text());
    control->setAccessibleDescription(description);
}

} // namespace

TLocations::TLocations(QWidget* owner, app::InstallOptions& options, bool ChangeMode)
    : QDialog(owner), options_(options), ChangeMode_(ChangeMode) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(440, 295);
    // The rule names the dialog by its object name: a type selector would have
    // to spell the namespaced class name Qt sees (pelorin::gui::TLocations),
    // and a plain "TLocations" silently stops matching, leaving the white
    // captions on the light default background.
    setObjectName("TLocations");
    setWindowTitle("Installation Options");
    setStyleSheet("QDialog#TLocations { background: rgb(112, 128, 144); } "
                  "QCheckBox, QLabel { color: white; } "
                  // Without its own colour a box that cannot be ticked would
                  // look like one that can.
                  "QCheckBox:disabled { color: #b4bec8; } "
                  // The style's own focus frame is a faint line on this
                  // ground: a keyboard user needs to see where he is. The
                  // transparent border keeps the box's size when it lights,
                  // with room after the caption's last letter.
                  "QCheckBox { border: 1px solid transparent; padding: 1px 4px 1px 1px; } "
                  "QCheckBox:focus, QComboBox:focus, QPushButton:focus "
                  "{ border: 2px solid #ffd860; }");

    auto* band = new QLabel("Installation Options", this);
    band->setGeometry(0, 0, 440, 33);
    band->setAlignment(Qt::AlignCenter);
    band->setStyleSheet("background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5a6a7a, "
                        "stop:1 #2c3640); color: white; font-size: 14px;");

    auto* first = new QFrame(this);
    first->setGeometry(10, 40, 415, 89);
    cbxUsePL3 = new QCheckBox("Use Pelorin 3 sound data", first);
    cbxUsePL3->move(16, 15);
    cbxUsePL3->setToolTip(
        "If checked the installer will use the Pelorin 3 sound files to save space.");
    cbxAIOnly = new QCheckBox("Install AI files only without sound data", first);
    cbxAIOnly->move(16, 40);
    cbxAIOnly->setToolTip("If checked, the installer will not download any sound files. Use this "
                          "only if you plan on never using the Pelorin internal sounds");
    cbxBeta = new QCheckBox("Install Beta versions when available", first);
    cbxBeta->move(16, 64);

    auto* second = new QFrame(this);
    second->setGeometry(10, 136, 415, 97);
    auto* scaleLabel = new QLabel("Interface Scale", second);
    scaleLabel->move(16, 8);
    scaleLabel->setStyleSheet("font-size: 15px;");
    cbxSize = new QComboBox(second);
    cbxSize->setGeometry(16, 28, 105, 22);
    // On Linux a screen reader names a combo box by the label it is the buddy
    // of; its own name there is the chosen item.
    scaleLabel->setBuddy(cbxSize);
    for (int percent = 80; percent <= 200; percent += 10)
        cbxSize->addItem(QString("%1%").arg(percent));
    auto* text = new QLabel("The user interface can be scaled in size to your liking. Select the "
                            "desired initial size here. You can always change it later in Pelorin "
                            "under OPTIONS -> USER INTERFACE  3D KIT",
                            second);
    text->setGeometry(144, 10, 249, 79);
    text->setWordWrap(true);

    auto* bottom = new QFrame(this);
    bottom->setGeometry(0, 295 - 48, 440, 48);
    bottom->setStyleSheet("background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2c3640, "
                          "stop:1 #5a6a7a);");
    cancelButton = new QPushButton("Cancel", bottom);
    cancelButton->move(232, 11);
    okButton = new QPushButton("OK", bottom);
    okButton->move(328, 11);
    // Return keeps the options, as in every dialog; without it the first
    // button made (Cancel) would take the key.
    okButton->setDefault(true);
    describe(cbxUsePL3, cbxUsePL3->toolTip());
    describe(cbxAIOnly, cbxAIOnly->toolTip());
    describe(cbxBeta, "If checked, the installer takes beta versions when the server offers them.");
    cbxSize->setAccessibleName("Interface Scale");
    cbxSize->setAccessibleDescription(text->text());
    describe(cancelButton, "Closes the dialog without changing the options");
    describe(okButton, "Keeps these options");
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(okButton, &QPushButton::clicked, this, &TLocations::Button2Click);
    FormShow();
}

void TLocations::FormShow() {
    app::InstallOptionsForm form = options_.load();
    cbxUsePL3->setChecked(form.usePL3);
    cbxUsePL3->setEnabled(form.usePL3Enabled);
    cbxBeta->setChecked(form.beta);
    cbxAIOnly->setChecked(form.aiOnly);
    cbxSize->setCurrentIndex(form.scaleIndex);
    OldAIOnly_ = cbxAIOnly->isChecked();
}

void TLocations::Button2Click() {
    app::InstallOptionsForm chosen;
    chosen.usePL3 = cbxUsePL3->isChecked();
    chosen.usePL3Enabled = cbxUsePL3->isEnabled();
    chosen.aiOnly = cbxAIOnly->isChecked();
    chosen.beta = cbxBeta->isChecked();
    chosen.scaleIndex = cbxSize->currentIndex();
    if (base::Status stored = options_.apply(chosen, ChangeMode_, OldAIOnly_); !stored.ok()) {
        // The dialog stays open, so the choices are not lost.
        ShowPrompt(this, app::PromptMode::Acknowledge, "ERROR",
                   QString::fromStdString(stored.message()), "OK", "");
        return;
    }
    accept();
}

} // namespace pelorin::gui
