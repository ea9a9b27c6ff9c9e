#include "gui/TLocations.h"

#include "app/InstallOptions.h"
#include "base/TextUtil.h"
#include "gui/TLibraryMoveDialog.h"
#include "gui/TModalForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>

namespace pelorin::gui {

namespace {

void describe(QAbstractButton* control, const QString& description) {
    control->setAccessibleName(control->text());
    control->setAccessibleDescription(description);
}

// One of the dialog's panels, which the style sheet's rules reach.
QFrame* panel(QWidget* dialog, const QRect& geometry) {
    auto* frame = new QFrame(dialog);
    frame->setObjectName("optionsPanel");
    frame->setGeometry(geometry);
    return frame;
}

// A panel's heading, at top.
QLabel* heading(QFrame* panel, const QString& text, int top) {
    auto* label = new QLabel(text, panel);
    label->move(16, top);
    label->setStyleSheet("font-size: 15px;");
    return label;
}

} // namespace

TLocations::TLocations(QWidget* owner, app::InstallOptions& options, bool ChangeMode)
    : QDialog(owner), options_(options), ChangeMode_(ChangeMode) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    constexpr int kHeight = 400;
    setFixedSize(440, kHeight);
    // The rule names the dialog by its object name: a type selector would have
    // to spell the namespaced class name Qt sees (pelorin::gui::TLocations),
    // and a plain "TLocations" silently stops matching, leaving the white
    // captions on the light default background.
    setObjectName("TLocations");
    setWindowTitle("Installation Options");
    // The rules hold inside the dialog's own panels only: the folder picker
    // opens as a child of the dialog, and its captions must keep the
    // style's colours on its light ground.
    setStyleSheet("QDialog#TLocations { background: rgb(112, 128, 144); } "
                  "QFrame#optionsPanel QCheckBox, QFrame#optionsPanel QLabel { color: white; } "
                  // Without its own colour a box that cannot be ticked would
                  // look like one that can.
                  "QFrame#optionsPanel QCheckBox:disabled { color: #b4bec8; } "
                  // The style's own focus frame is a faint line on this
                  // ground: a keyboard user needs to see where he is. The
                  // transparent border keeps the box's size when it lights,
                  // with room after the caption's last letter.
                  "QFrame#optionsPanel QCheckBox { border: 1px solid transparent; "
                  "padding: 1px 4px 1px 1px; } "
                  "QFrame#optionsPanel QCheckBox:focus, QFrame#optionsPanel QComboBox:focus, "
                  "QFrame#optionsPanel QPushButton:focus, QFrame#optionsPanel QLineEdit:focus "
                  "{ border: 2px solid #ffd860; }");

    auto* band = new QLabel("Installation Options", this);
    band->setGeometry(0, 0, 440, 33);
    band->setAlignment(Qt::AlignCenter);
    band->setStyleSheet("background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5a6a7a, "
                        "stop:1 #2c3640); color: white; font-size: 14px;");

    QFrame* first = panel(this, {10, 40, 415, 89});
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

    QFrame* second = panel(this, {10, 136, 415, 97});
    QLabel* const scaleLabel = heading(second, "Interface Scale", 8);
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

    QFrame* third = panel(this, {10, 240, 415, 105});
    heading(third, "Library Folder", 4);
    eLibrary = new QLineEdit(third);
    eLibrary->setGeometry(16, 26, 296, 24);
    eLibrary->setReadOnly(true);
    eLibrary->setAccessibleName("Library Folder");
    eLibrary->setAccessibleDescription("Where the sound data and the downloaded packages are "
                                       "kept. Changing it moves them there.");
    bLibrary = new QPushButton("Choose…", third);
    bLibrary->setGeometry(318, 26, 84, 24);
    bLibrary->setAccessibleName("Choose library folder");
    bLibrary->setAccessibleDescription("Opens a folder picker for the library folder");
    lLibraryInfo = new QLabel(third);
    lLibraryInfo->setGeometry(16, 52, 390, 20);
    lLibraryInfo->setTextFormat(Qt::PlainText);
    cbxKeepPackages = new QCheckBox("Keep downloaded packages after installing", third);
    cbxKeepPackages->move(16, 76);
    cbxKeepPackages->setToolTip("If unchecked, each downloaded package is deleted once it is "
                                "installed. A repair then downloads it again.");

    QFrame* bottom = panel(this, {0, kHeight - 48, 440, 48});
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
    describe(cbxKeepPackages, cbxKeepPackages->toolTip());
    describe(cancelButton, "Closes the dialog without changing the options");
    describe(okButton, "Keeps these options");
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(okButton, &QPushButton::clicked, this, &TLocations::Button2Click);
    connect(bLibrary, &QPushButton::clicked, this, &TLocations::pickLibraryFolder);
    FormShow();
}

void TLocations::FormShow() {
    app::InstallOptionsForm form = options_.load();
    cbxUsePL3->setChecked(form.usePL3);
    cbxUsePL3->setEnabled(form.usePL3Enabled);
    cbxBeta->setChecked(form.beta);
    cbxAIOnly->setChecked(form.aiOnly);
    cbxSize->setCurrentIndex(form.scaleIndex);
    cbxKeepPackages->setChecked(form.keepPackages);
    OldAIOnly_ = cbxAIOnly->isChecked();
    currentLibrary_ = form.libraryFolder;
    const app::LibraryFolderCheck check = options_.checkLibrary(currentLibrary_);
    showLibrary(currentLibrary_, "", check.freeBytes);
}

void TLocations::showLibrary(const std::string& folder, const std::string& problem,
                             const std::optional<std::uint64_t>& freeBytes) {
    chosenLibrary_ = folder;
    libraryProblem_ = problem;
    eLibrary->setText(QString::fromStdString(folder));
    eLibrary->setCursorPosition(0);
    QString info;
    if (!problem.empty())
        info = QString::fromStdString(problem);
    else if (freeBytes)
        info = QString::fromStdString(base::MiB(*freeBytes) + " free");
    lLibraryInfo->setText(info);
    lLibraryInfo->setStyleSheet(problem.empty() ? "color: white;" : "color: #ffd860;");
    lLibraryInfo->setAccessibleName(info);
}

void TLocations::pickLibraryFolder() {
    // Starts where the library is now, or above it when that is not there.
    const std::string start = std::filesystem::path(chosenLibrary_).parent_path().string();
    const QString picked = QFileDialog::getExistingDirectory(this, "Choose the Library Folder",
                                                             QString::fromStdString(start));
    if (!picked.isEmpty())
        chooseLibraryFolder(picked);
}

void TLocations::chooseLibraryFolder(const QString& picked) {
    const app::LibraryFolderCheck check = options_.checkLibrary(picked.toStdString());
    showLibrary(check.folder, check.problem, check.freeBytes);
}

bool TLocations::moveLibrary() {
    TLibraryMoveDialog move(this, options_.libraryMove(), chosenLibrary_);
    if (base::Status started = move.start(); !started.ok()) {
        ShowPrompt(this, app::PromptMode::Acknowledge, "LIBRARY FOLDER",
                   QString::fromStdString("The library stays in " + currentLibrary_ + ". " +
                                          started.message()),
                   "OK", "");
        return false;
    }
    move.exec();
    const base::Status& end = *move.outcome();
    const std::string now = options_.libraryMove().libraryFolder();
    if (end.ok())
        return true;
    const std::string why = end.code() == base::ErrorCode::Cancelled ? "The move was cancelled."
                            : now == chosenLibrary_ ? "The library was moved, but: " + end.message()
                                                    : "The library was not moved: " + end.message();
    ShowPrompt(this, app::PromptMode::Acknowledge, "LIBRARY FOLDER",
               QString::fromStdString(why + " The library is in " + now + "."), "OK", "");
    return now == chosenLibrary_;
}

void TLocations::Button2Click() {
    app::InstallOptionsForm chosen;
    chosen.usePL3 = cbxUsePL3->isChecked();
    chosen.usePL3Enabled = cbxUsePL3->isEnabled();
    chosen.aiOnly = cbxAIOnly->isChecked();
    chosen.beta = cbxBeta->isChecked();
    chosen.scaleIndex = cbxSize->currentIndex();
    chosen.keepPackages = cbxKeepPackages->isChecked();
    if (!libraryProblem_.empty()) {
        ShowPrompt(this, app::PromptMode::Acknowledge, "LIBRARY FOLDER",
                   QString::fromStdString(chosenLibrary_ + ": " + libraryProblem_), "OK", "");
        return;
    }
    if (base::Status stored = options_.apply(chosen, ChangeMode_, OldAIOnly_); !stored.ok()) {
        // The dialog stays open, so the choices are not lost.
        ShowPrompt(this, app::PromptMode::Acknowledge, "ERROR",
                   QString::fromStdString(stored.message()), "OK", "");
        return;
    }
    // The other choices are taken; the library moves last, and a move that
    // did not happen leaves the dialog open on the folder in use.
    if (chosenLibrary_ != currentLibrary_ && !moveLibrary()) {
        FormShow();
        return;
    }
    accept();
}

} // namespace pelorin::gui
