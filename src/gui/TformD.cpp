#include "gui/TformD.h"

#include "app/ControlStates.h"
#include "app/Manager.h"
#include "app/OpenWithSystem.h"
#include "gui/CaptionFit.h"
#include "gui/DesktopNotifications.h"
#include "gui/DialogPointer.h"
#include "gui/QtEventLoop.h"
#include "gui/RunDisplay.h"
#include "gui/TLocations.h"
#include "gui/TModalForm.h"
#include "gui/TProductRowPanel.h"
#include "gui/WindowDestroyWatch.h"
#include "gui/WindowFit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGraphicsEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace pelorin::gui {

TformD::TformD(const app::ProgramSettings& settings, const app::StartupEnvironment& env,
               app::CredentialStore& credentials, const QFont& designFont)
    : runDisplay_(std::make_unique<RunDisplay>(*this)), loop_(std::make_unique<QtEventLoop>()),
      notifications_(std::make_unique<DesktopNotifications>()),
      manager_(std::make_unique<app::Manager>(settings, env, *this, *runDisplay_, credentials,
                                              base::SystemClock(), nullptr, engine::SystemFreeBytes,
                                              loop_.get(), notifications_.get())),
      designFont_(designFont),
      destroyWatch_(std::make_unique<WindowDestroyWatch>([this] { windowDestroyed(); })) {
    setWindowTitle("Pelorin Manager");
    setFixedSize(800, 600);
    // Sizes are given in points of a 1:1 screen. The captions' fixed widths
    // were measured in the design family at these pixel sizes; in a wider
    // family SetFittingFont makes a caption smaller rather than clip it.
    setFont(this->designFont(12));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xEA, 0xE3, 0xD9));
    setPalette(pal);
    BuildMainWindowControls(*this, *this, settings, designFont_);
    showHint("Click CONNECT to begin...");
    connectControls();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        placeInside(screen->availableGeometry());
}

void TformD::placeInside(const QRect& available) {
    // The frame is the window manager's, drawn in device pixels.
    const QSize frame = FrameAllowance / devicePixelRatio();
    move(PlaceInside(available, size() + frame));
}

TformD::~TformD() {
    // An ended program skips the close sequence; the manager still stops and
    // joins its worker when it goes.
    if (!closedDone_ && !ended_)
        manager_->closed();
}

QFont TformD::designFont(int pixels, bool bold) const {
    QFont f = designFont_;
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// Creates the run timer but leaves it stopped; windowShown() starts it. The window is the context
// of each connection, so none of the lambdas can run after it is gone.
void TformD::connectControls() {
    runTimer = new QTimer(this);
    runTimer->setInterval(200);
    connect(runTimer, &QTimer::timeout, this, &TformD::onTimerTick);

    connect(bConnect, &QPushButton::clicked, this, &TformD::bConnectClick);
    connect(bOptions, &QPushButton::clicked, this, &TformD::bOptionsClick);
    connect(bInstall, &QPushButton::clicked, this, [this] { manager_->bInstallClick(); });
    connect(bCancel, &QPushButton::clicked, this, [this] { manager_->bCancelClick(); });
    connect(bUninstall, &QPushButton::clicked, this, [this] { manager_->bUninstallClick(); });
    connect(btechSupport, &QPushButton::clicked, this, [this] { manager_->btechSupportClick(); });
    connect(bSkipAll, &QPushButton::clicked, this,
            [this] { manager_->BulkClick(model::BulkAction::SkipAll); });
    connect(bRepairAll, &QPushButton::clicked, this,
            [this] { manager_->BulkClick(model::BulkAction::RepairAll); });
    connect(bReinstallAll, &QPushButton::clicked, this,
            [this] { manager_->BulkClick(model::BulkAction::ReinstallAll); });
}

// The manager may answer later, from the event loop, so `then` moves into the callback. The
// start-up state is drawn before `then` runs, and the caller shows a window that is already filled
// in.
void TformD::create(std::function<void(bool)> then) {
    manager_->create([this, then = std::move(then)](bool created) {
        created = created && !ended_; // else the program was ended, the view was told
        if (created)
            applyStartupState();
        then(created);
    });
}

void TformD::applyStartupState() {
    const app::StartupDisplay& d = manager_->display();
    ekey->setText(QString::fromStdString(d.keyBoxText));
    lOffline->setVisible(d.offlineLabelVisible);
    if (!d.homeScreenImage.empty()) {
        QPixmap picture(QString::fromStdString(d.homeScreenImage));
        // A file that is missing or can't be decoded gives a null pixmap, and the picture already
        // there stays.
        if (!picture.isNull())
            imgHome->setPixmap(picture);
    }
}

void TformD::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The id is read at every show, so the watch follows along if Qt has made a new native window
    // since the last one.
    destroyWatch_->watch(winId());
    // Show events come again after each hide; the start-up checks must run once.
    if (!shownOnce_) {
        shownOnce_ = true;
        // After the window has painted: the start-up checks begin.
        QTimer::singleShot(0, this, &TformD::windowShown);
    }
}

void TformD::windowShown() {
    const app::ProgramSettings& s = manager_->settings();
    // arg() with several strings fills all places in one pass, so a "%3" inside the maker's name
    // would stay as text.
    versionLabel->setText(QString("Version %1 - %2 - %3")
                              .arg(app::ManagerVersion, QString::fromStdString(s.MakerName),
                                   QString::fromStdString(s.MakerWebAddress)));
    SetFittingFont(versionLabel, designFont(12));
    manager_->shown([this](bool goOn) {
        if (!goOn || ended_)
            return;
        // Not started earlier, so the manager gets no ticks while its start-up checks are still
        // going on.
        runTimer->start();
        if (ekey->text().isEmpty()) {
            // "&&" is the escaped ampersand of the original caption; a QLabel
            // shows it literally.
            const QString hint = "Copy && paste your customer key from your delivery email into "
                                 "the box above and click [Connect]...";
            showHint(QString(hint).replace("&&", "&"));
        }
        // An embedded manager connects without waiting for a click. The slot is called directly,
        // so the button's enabled state plays no part.
        if (manager_->embedded())
            bConnectClick();
    });
}

void TformD::onTimerTick() {
    manager_->onTimerTick();
}

// The text is set first because the font is fitted to it. Each call starts again from 14 pixels,
// so a short hint after a long one isn't left small.
void TformD::showHint(const QString& text) {
    hintLine->setText(text);
    SetFittingFont(hintLine, designFont(14, true));
}

void TformD::bConnectClick() {
    manager_->bConnectClick();
}

void TformD::bOptionsClick() {
    manager_->bOptionsClick(true);
}

std::string TformD::keyText() {
    return ekey->text().toStdString();
}

// exec() runs its own event loop, so timer ticks and other events still arrive while the dialog is
// open. Closing it in any way but accepting gives false.
bool TformD::openInstallOptions(bool changeMode) {
    const DialogPointer pointer;
    TLocations dialog(this, manager_->options(), changeMode);
    return dialog.exec() == QDialog::Accepted;
}

// restoreHome() undoes each of these steps, so change the two together. The home colour it returns
// to is also set in the constructor.
void TformD::prepareForConnect() {
    imgHome->hide();
    hintLine->hide();
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xC1, 0xAF, 0x95));
    setPalette(pal);
}

// The panels are deleted at once, not through deleteLater(), so this must not be reached from
// inside a signal of one of them. The loop takes each slot by reference so that it can be set to
// null, which the other row methods test for.
void TformD::removeProductRows() {
    for (TProductRowPanel*& row : Products) {
        delete row;
        row = nullptr;
    }
}

void TformD::addProductRow(int index, const server::RowModel& row) {
    if (index < 0 || index >= static_cast<int>(Products.size()))
        return;
    // A slot owns at most one panel: a row added at an index already in use replaces the old one.
    // Deleting an empty slot's null does nothing.
    delete Products[index];
    auto* panel = new TProductRowPanel(this, index, row);
    connect(panel, &TProductRowPanel::actionChosen, this,
            [this](int i, int item) { manager_->RowActionChanged(i, item); });
    Products[index] = panel;
    if (panel->lSelect)
        panel->lSelect->setEnabled(rowSelectorsEnabled_);
    // A child made after its parent is on screen stays hidden until it is shown.
    panel->show();
}

// An index out of range or an empty slot is ignored, so the caller needn't know which rows are
// drawn.
void TformD::setRowStyle(int index, model::RowStyle style) {
    if (index >= 0 && index < static_cast<int>(Products.size()) && Products[index])
        Products[index]->SetRowStyle(style);
}

void TformD::selectRowItem(int index, int item) {
    if (index >= 0 && index < static_cast<int>(Products.size()) && Products[index])
        Products[index]->selectQuietly(item);
}

void TformD::showControls(const app::ControlStates& c) {
    QWidget* const focused = focusWidget();
    // The user put the focus somewhere of his own choice meanwhile: it stays.
    if (focusToHandOn_ && focused != focusLeftOn_)
        focusToHandOn_ = false;
    auto enable = [](QPushButton* button, bool on, std::optional<bool> glow = std::nullopt) {
        button->setEnabled(on);
        if (glow && button->graphicsEffect())
            button->graphicsEffect()->setEnabled(*glow);
    };
    enable(bConnect, c.connect, c.connectGlow);
    enable(bInstall, c.install, c.installGlow);
    enable(bCancel, c.cancel);
    enable(bOptions, c.options);
    enable(bUninstall, c.uninstall);
    enable(btechSupport, c.techSupport);
    enable(bSkipAll, c.skipAll);
    enable(bRepairAll, c.repairAll);
    enable(bReinstallAll, c.reinstallAll);
    bSkipAll->setVisible(c.skipAllVisible);
    bRepairAll->setVisible(c.repairAllVisible);
    bReinstallAll->setVisible(c.reinstallAllVisible);
    ekey->setEnabled(c.keyBox);
    rowSelectorsEnabled_ = c.rowSelectors;
    for (TProductRowPanel* row : Products)
        if (row && row->lSelect)
            row->lSelect->setEnabled(c.rowSelectors);
    // A control that went off hands the keyboard focus on to the next step's
    // button, not to whatever follows it in the Tab order: after a run that
    // was the Quickstart link, which Return opens in the browser. While a
    // step runs no such button may be on (Connect leaves only Cancel); the
    // focus then waits for the first that comes on, unless the user has put
    // it on a button of his own choice meanwhile.
    if (focused && !focused->isEnabled())
        focusToHandOn_ = true;
    if (focusToHandOn_)
        for (QPushButton* next : {bInstall, bConnect, bOptions})
            if (next->isEnabled()) {
                next->setFocus(Qt::OtherFocusReason);
                focusToHandOn_ = false;
                break;
            }
    focusLeftOn_ = focusToHandOn_ ? focusWidget() : nullptr;
}

void TformD::restoreHome() {
    imgHome->show();
    hintLine->show();
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xEA, 0xE3, 0xD9));
    setPalette(pal);
}

void TformD::closeWindow() {
    // After the handler that asked for it has returned.
    QTimer::singleShot(0, this, [this] { close(); });
}

// No text and empty text differ: nullopt hides the label, while "" leaves it visible but blank.
void TformD::showBanner(const std::optional<std::string>& text) {
    bannerLabel->setText(QString::fromStdString(text.value_or("")));
    bannerLabel->setVisible(text.has_value());
}

void TformD::showHomePicture(const std::string& path) {
    QPixmap picture(QString::fromStdString(path));
    if (!picture.isNull())
        imgHome->setPixmap(picture);
}

void TformD::closeEvent(QCloseEvent* event) {
    // While a step (Connect, the start-up checks) is going on the manager
    // cancels it and closes the window again once it has unwound.
    if (closedDone_ || !manager_->closeRequested()) {
        // Once closing is done, a further close event is left accepted and the manager isn't asked
        // again. Otherwise the manager has refused, and the window stays open.
        if (!closedDone_)
            event->ignore();
        return;
    }
    event->accept();
    // Stopped before closed(), so that no tick reaches a manager that has already shut down.
    runTimer->stop();
    manager_->closed();
    closedDone_ = true;
}

void TformD::windowDestroyed() {
    if (closedDone_ || ended_)
        return;
    // A step that is going on is cancelled and unwinds first: ending now
    // would close the log under it.
    if (manager_->busy()) {
        manager_->cancelSteps();
        // Looks again every 100 ms. A step that needs 250 ms to unwind is found busy at 0, 100 and
        // 200 ms, and the program ends on the visit at 300 ms.
        QTimer::singleShot(100, this, &TformD::windowDestroyed);
        return;
    }
    manager_->cancelSteps();
    runTimer->stop();
    manager_->closed();
    closedDone_ = true;
    // No close event came that would let Qt quit by itself, so the loop is ended here.
    QCoreApplication::exit(0);
}

bool TformD::eventFilter(QObject* watched, QEvent* event) {
    if (watched != quickstartLink && watched != whatsNewLink)
        return QWidget::eventFilter(watched, event);
    // A link opens on a click or, with the focus on it, on Return or Space,
    // as a button would.
    bool activated = event->type() == QEvent::MouseButtonRelease;
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        activated = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
    }
    if (!activated)
        return QWidget::eventFilter(watched, event);
    const app::ProgramSettings& s = manager_->settings();
    app::OpenWebPage(*this, watched == quickstartLink ? s.QuickstartUrl : s.WhatsNewUrl);
    return event->type() == QEvent::KeyPress;
}

void TformD::showStatus(const std::string& text) {
    lStatus->setText(QString::fromStdString(text));
}

void TformD::showCustomer(const std::string& text) {
    lCustomer->setText(QString::fromStdString(text));
}

int TformD::ShowPrompt(app::PromptMode mode, const std::string& header, const std::string& text,
                       const std::string& first, const std::string& second) {
    const DialogPointer pointer;
    // The namespace is needed: inside the class a plain ShowPrompt would find this member and not
    // the free function.
    return gui::ShowPrompt(this, mode, QString::fromStdString(header), QString::fromStdString(text),
                           QString::fromStdString(first), QString::fromStdString(second));
}

// Qt stacks override cursors, so each one set needs one restore. busyDepth_ is just 0 or 1: on,
// on, off sets the cursor once and restores it once, and a further off does nothing.
void TformD::SetBusyCursor(bool on) {
    if (on && busyDepth_ == 0) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        busyDepth_ = 1;
    } else if (!on && busyDepth_ > 0) {
        QApplication::restoreOverrideCursor();
        busyDepth_ = 0;
    }
}

void TformD::endProgram() {
    // Set as well as calling exit(), because exit() has no effect before the event loop runs;
    // main() and the pending callbacks read the flag.
    ended_ = true;
    QCoreApplication::exit(0);
}

} // namespace pelorin::gui
