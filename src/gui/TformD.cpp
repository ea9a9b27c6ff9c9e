#include "gui/TformD.h"

#include "app/Manager.h"
#include "app/OpenWithSystem.h"
#include "base/TextUtil.h"
#include "gui/CaptionFit.h"
#include "gui/QtEventLoop.h"
#include "gui/RunDisplay.h"
#include "gui/TLocations.h"
#include "gui/TModalForm.h"
#include "gui/TProductRowPanel.h"
#include "gui/WindowDestroyWatch.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace {

// Labels show server and settings texts (the banner, the status line, the
// customer's name): plain text always, never guessed to be HTML.
QLabel* makeLabel(QWidget* parent, const QString& text, QRect geometry) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setGeometry(geometry);
    return label;
}

QPushButton* makeButton(QWidget* parent, const QString& text, QRect geometry, const QString& hint) {
    auto* button = new QPushButton(text, parent);
    button->setGeometry(geometry);
    button->setToolTip(hint);
    return button;
}

// The picture shown until a home screen image has been fetched.
QPixmap builtInHomePicture() {
    QPixmap pixmap(800, 422);
    QPainter p(&pixmap);
    QLinearGradient g(0, 0, 0, 422);
    g.setColorAt(0, QColor(0x3a, 0x33, 0x2b));
    g.setColorAt(1, QColor(0x12, 0x10, 0x0e));
    p.fillRect(pixmap.rect(), g);
    p.setPen(QColor(0xea, 0xe3, 0xd9));
    QFont f = p.font();
    f.setPointSize(40);
    f.setBold(true);
    p.setFont(f);
    p.drawText(pixmap.rect(), Qt::AlignCenter, "PELORIN 4");
    return pixmap;
}

} // namespace

TformD::TformD(const ProgramSettings& settings, const StartupEnvironment& env,
               CredentialStore& credentials, const QFont& designFont)
    : runDisplay_(std::make_unique<RunDisplay>(*this)), loop_(std::make_unique<QtEventLoop>()),
      manager_(std::make_unique<Manager>(settings, env, *this, *runDisplay_, credentials,
                                         SystemClock(), nullptr, SystemFreeSpace, loop_.get())),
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
    buildControls(settings);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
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

void TformD::buildControls(const ProgramSettings& settings) {
    auto* band = new QFrame(this);
    band->setGeometry(0, 0, 800, 145);
    band->setStyleSheet("QFrame { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                        "stop:0 #ffffff, stop:0.9 #eae3d9, stop:1 #000000); }");

    title = makeLabel(this, "PELORIN 4 MANAGER", {10, 0, 225, 33});
    title->setStyleSheet("color: white;");
    SetFittingFont(title, designFont(20, true));
    // White on the band's white top: a dark, tight shadow is what makes the
    // title legible.
    auto* shadow = new QGraphicsDropShadowEffect(title);
    shadow->setColor(QColor(0, 0, 0, 200));
    shadow->setOffset(1, 1);
    shadow->setBlurRadius(3);
    title->setGraphicsEffect(shadow);

    quickstartLink = makeLabel(this, "Quickstart Guide", {240, 11, 193, 17});
    whatsNewLink = makeLabel(this, "What's New?", {408, 11, 193, 17});
    for (QLabel* link : {quickstartLink, whatsNewLink}) {
        link->setCursor(Qt::PointingHandCursor);
        link->setStyleSheet("color: rgba(0, 0, 160, 128); text-decoration: underline;");
        link->installEventFilter(this);
        SetFittingFont(link, designFont(12));
    }
    makerLabel = makeLabel(this, QString::fromStdString(settings.MakerName), {616, 0, 174, 37});
    makerLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SetFittingFont(makerLabel, designFont(14));
    auto* line = new QFrame(this);
    line->setGeometry(0, 35, 800, 3);
    line->setStyleSheet("background: #808080;");

    bConnect = makeButton(this, "Connect", {8, 42, 80, 22}, "Log into the Brennox server");
    bInstall = makeButton(this, "Start Installation", {96, 42, 121, 22},
                          "Starts the installation process");
    bCancel = makeButton(this, "Cancel", {224, 42, 80, 22}, "Cancel running installation process");
    bUninstall =
        makeButton(this, "Uninstall", {312, 42, 80, 22}, "Uninstall Pelorin from your computer");
    bOptions = makeButton(this, "Install Options", {400, 42, 105, 22},
                          "Installation settings for your computer");
    btechSupport = makeButton(this, "Email Tech Support", {672, 42, 120, 22},
                              "Click to send an email requesting technical support.");
    bInstall->setEnabled(false);
    bCancel->setEnabled(false);
    for (QPushButton* b : {bConnect, bInstall, bCancel, bUninstall, bOptions, btechSupport})
        SetFittingFont(b, designFont(12));

    keyCaption = makeLabel(this, "Customer Key", {10, 72, 79, 17});
    SetFittingFont(keyCaption, designFont(12));
    ekey = new QLineEdit(this);
    ekey->setGeometry(96, 69, 409, 24);
    ekey->setToolTip("Copy and paste your customer key from your delivery email here");
    // The box keeps its text trimmed, so a pasted line break or blank never
    // becomes part of the key.
    connect(ekey, &QLineEdit::textChanged, this, [this](const QString& text) {
        QString trimmed = QString::fromStdString(Trim(text.toStdString()));
        if (trimmed != text)
            ekey->setText(trimmed);
    });
    // Return in the box is the same as clicking Connect (when it can be clicked).
    connect(ekey, &QLineEdit::returnPressed, this, [this] {
        if (bConnect->isEnabled())
            bConnect->click();
    });
    lOffline = makeLabel(this, "OFFLINE MODE", {504, 72, 121, 17});
    lOffline->setStyleSheet("color: #a00000;");
    SetFittingFont(lOffline, designFont(12, true));
    lOffline->hide();

    bRepairAll = makeButton(this, "Repair All", {552, 70, 73, 22}, {});
    bReinstallAll = makeButton(this, "Re-Install All", {632, 70, 81, 22}, {});
    bSkipAll = makeButton(this, "Skip All", {720, 70, 72, 22}, {});
    for (QPushButton* b : {bRepairAll, bReinstallAll, bSkipAll}) {
        SetFittingFont(b, designFont(10));
        b->hide();
    }

    lCustomer = makeLabel(this, {}, {8, 98, 785, 17});
    lStatus = makeLabel(this, {}, {8, 112, 785, 29});
    lStatus->setStyleSheet("color: rgb(34, 147, 26);");
    lStatus->setWordWrap(false);
    hintLine = makeLabel(this, {}, {0, 96, 800, 49});
    // Centred in its box: at the box's bottom the text would sit on the
    // band's black edge.
    hintLine->setAlignment(Qt::AlignCenter);
    hintLine->setAttribute(Qt::WA_TransparentForMouseEvents);
    showHint("Click CONNECT to begin...");

    // Beside the first row of the left column, where the right column leaves
    // room (it starts one line lower): at the design's place, across the
    // band's edge, the bar and the first product row would cover each other.
    pbar = new QProgressBar(this);
    pbar->setGeometry(380, 140, 412, 20);
    pbar->hide();

    imgHome = new QLabel(this);
    imgHome->setGeometry(0, 145, 800, 422);
    imgHome->setScaledContents(true);
    imgHome->setPixmap(builtInHomePicture());
    bannerLabel = makeLabel(imgHome, {}, {24, 192, 753, 41});
    bannerLabel->setAlignment(Qt::AlignCenter);
    bannerLabel->setStyleSheet("color: rgb(255, 59, 59);");
    bannerLabel->setFont(designFont(20));
    bannerLabel->hide();

    auto* bottom = new QFrame(this);
    bottom->setGeometry(0, 570, 800, 30);
    bottom->setStyleSheet("QFrame { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                          "stop:0 #beab90, stop:1 #f5f2ee); }");
    versionLabel = makeLabel(bottom, {}, {0, 0, 800, 30});
    versionLabel->setAlignment(Qt::AlignCenter);
    versionLabel->setStyleSheet("background: transparent; color: #303030;");

    runTimer = new QTimer(this);
    runTimer->setInterval(200);
    connect(runTimer, &QTimer::timeout, this, &TformD::onTimerTick);

    connect(bConnect, &QPushButton::clicked, this, &TformD::bConnectClick);
    connect(bOptions, &QPushButton::clicked, this, &TformD::bOptionsClick);
    connect(bInstall, &QPushButton::clicked, this, [this] { manager_->bInstallClick(); });
    connect(bCancel, &QPushButton::clicked, this, [this] { manager_->bCancelClick(); });
    connect(bUninstall, &QPushButton::clicked, this, [this] { manager_->bUninstallClick(); });
    connect(btechSupport, &QPushButton::clicked, this, [this] { manager_->btechSupportClick(); });
    // The glows (shadowConnect, shadowInstall) point the user at the next step.
    for (QPushButton* button : {bConnect, bInstall}) {
        auto* glow = new QGraphicsDropShadowEffect(button);
        glow->setColor(QColor(0xff, 0xc0, 0x30));
        glow->setOffset(0, 0);
        glow->setBlurRadius(12);
        button->setGraphicsEffect(glow);
    }
    bInstall->graphicsEffect()->setEnabled(false);
    connect(bSkipAll, &QPushButton::clicked, this,
            [this] { manager_->BulkClick(BulkAction::SkipAll); });
    connect(bRepairAll, &QPushButton::clicked, this,
            [this] { manager_->BulkClick(BulkAction::RepairAll); });
    connect(bReinstallAll, &QPushButton::clicked, this,
            [this] { manager_->BulkClick(BulkAction::ReinstallAll); });
    // Lower controls must not hide the top band's labels.
    hintLine->lower();
    band->lower();
}

void TformD::create(std::function<void(bool)> then) {
    manager_->create([this, then = std::move(then)](bool created) {
        created = created && !ended_; // else the program was ended, the view was told
        if (created)
            applyStartupState();
        then(created);
    });
}

void TformD::applyStartupState() {
    const StartupDisplay& d = manager_->display();
    ekey->setText(QString::fromStdString(d.keyBoxText));
    ekey->setEnabled(d.keyBoxEnabled);
    lOffline->setVisible(d.offlineLabelVisible);
    bUninstall->setEnabled(d.uninstallEnabled);
    if (!d.homeScreenImage.empty()) {
        QPixmap picture(QString::fromStdString(d.homeScreenImage));
        if (!picture.isNull())
            imgHome->setPixmap(picture);
    }
}

void TformD::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    destroyWatch_->watch(winId());
    if (!shownOnce_) {
        shownOnce_ = true;
        // After the window has painted: the start-up checks begin.
        QTimer::singleShot(0, this, &TformD::windowShown);
    }
}

void TformD::windowShown() {
    const ProgramSettings& s = manager_->settings();
    versionLabel->setText(QString("Version %1 - %2 - %3")
                              .arg(ManagerVersion, QString::fromStdString(s.MakerName),
                                   QString::fromStdString(s.MakerWebAddress)));
    SetFittingFont(versionLabel, designFont(12));
    manager_->shown([this](bool goOn) {
        if (!goOn || ended_)
            return;
        runTimer->start();
        if (ekey->text().isEmpty()) {
            // "&&" is the escaped ampersand of the original caption; a QLabel
            // shows it literally.
            const QString hint = "Copy && paste your customer key from your delivery email into "
                                 "the box above and click [Connect]...";
            showHint(QString(hint).replace("&&", "&"));
        }
        if (manager_->embedded())
            bConnectClick();
    });
}

void TformD::onTimerTick() {
    manager_->onTimerTick();
}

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

bool TformD::openInstallOptions(bool changeMode) {
    TLocations dialog(this, manager_->options(), changeMode);
    return dialog.exec() == QDialog::Accepted;
}

void TformD::prepareForConnect() {
    imgHome->hide();
    hintLine->hide();
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xC1, 0xAF, 0x95));
    setPalette(pal);
}

void TformD::removeProductRows() {
    for (TProductRowPanel*& row : Products) {
        delete row;
        row = nullptr;
    }
}

void TformD::addProductRow(int index, const RowModel& row) {
    if (index < 0 || index >= static_cast<int>(Products.size()))
        return;
    delete Products[index];
    auto* panel = new TProductRowPanel(this, index, row);
    connect(panel, &TProductRowPanel::actionChosen, this,
            [this](int i, int item) { manager_->RowActionChanged(i, item); });
    Products[index] = panel;
    panel->show();
}

void TformD::setRowStyle(int index, RowStyle style) {
    if (index >= 0 && index < static_cast<int>(Products.size()) && Products[index])
        Products[index]->SetRowStyle(style);
}

void TformD::selectRowItem(int index, int item) {
    if (index >= 0 && index < static_cast<int>(Products.size()) && Products[index])
        Products[index]->selectQuietly(item);
}

void TformD::showConnected(bool packaging, bool offline) {
    connectedShown_ = !beforeConnect_.empty();
    bConnect->setEnabled(false);
    bConnect->graphicsEffect()->setEnabled(false);
    if (packaging) {
        lOffline->show();
        return;
    }
    bSkipAll->show();
    bRepairAll->show();
    bReinstallAll->setVisible(!offline);
}

void TformD::setInstallEnabled(bool enabled) {
    installSet_ = !beforeConnect_.empty();
    bInstall->setEnabled(enabled);
    bInstall->graphicsEffect()->setEnabled(enabled);
}

void TformD::disableRowSelectors() {
    for (TProductRowPanel* row : Products)
        if (row && row->lSelect)
            row->lSelect->setEnabled(false);
}

void TformD::showConnecting(bool connecting) {
    if (connecting) {
        beforeConnect_.clear();
        for (QPushButton* b : {bConnect, bInstall, bOptions, bUninstall, bCancel}) {
            beforeConnect_.emplace_back(b, b->isEnabled());
            b->setEnabled(b == bCancel);
        }
        return;
    }
    // What Connect's outcome set (Connect off after the rows came, Install
    // after the jobs were counted) stays; the rest is as before.
    for (auto [button, enabled] : beforeConnect_) {
        if ((button == bConnect && connectedShown_) || (button == bInstall && installSet_))
            continue;
        button->setEnabled(enabled);
    }
    bCancel->setEnabled(false);
    beforeConnect_.clear();
    connectedShown_ = installSet_ = false;
}

void TformD::restoreHome() {
    imgHome->show();
    hintLine->show();
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xEA, 0xE3, 0xD9));
    setPalette(pal);
    bConnect->setEnabled(true);
    bConnect->graphicsEffect()->setEnabled(true);
}

void TformD::disableConnect() {
    bConnect->setEnabled(false);
    bConnect->graphicsEffect()->setEnabled(false);
}

void TformD::closeWindow() {
    // After the handler that asked for it has returned.
    QTimer::singleShot(0, this, [this] { close(); });
}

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
        if (!closedDone_)
            event->ignore();
        return;
    }
    event->accept();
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
        QTimer::singleShot(100, this, &TformD::windowDestroyed);
        return;
    }
    manager_->worker().cancel();
    runTimer->stop();
    manager_->closed();
    closedDone_ = true;
    QCoreApplication::exit(0);
}

bool TformD::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == quickstartLink)
            OpenWebPage(*this, manager_->settings().QuickstartUrl);
        else if (watched == whatsNewLink)
            OpenWebPage(*this, manager_->settings().WhatsNewUrl);
    }
    return QWidget::eventFilter(watched, event);
}

void TformD::showStatus(const std::string& text) {
    lStatus->setText(QString::fromStdString(text));
}

void TformD::showCustomer(const std::string& text) {
    lCustomer->setText(QString::fromStdString(text));
}

int TformD::ShowPrompt(PromptMode mode, const std::string& header, const std::string& text,
                       const std::string& first, const std::string& second) {
    return ::ShowPrompt(this, mode, QString::fromStdString(header), QString::fromStdString(text),
                        QString::fromStdString(first), QString::fromStdString(second));
}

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
    ended_ = true;
    QCoreApplication::exit(0);
}
