#include "gui/MainWindowControls.h"

#include "app/ProgramSettings.h"
#include "base/TextUtil.h"
#include "gui/CaptionFit.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

namespace pelorin::gui {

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

// A screen reader says the name and, asked for more, the description.
void Describe(QWidget* control, const QString& name, const QString& description) {
    control->setAccessibleName(name);
    control->setAccessibleDescription(description);
}

QPushButton* makeButton(QWidget* parent, const QString& text, QRect geometry, const QString& hint,
                        const QString& description = {}) {
    auto* button = new QPushButton(text, parent);
    button->setGeometry(geometry);
    button->setToolTip(hint);
    Describe(button, text, description.isEmpty() ? hint : description);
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

void BuildMainWindowControls(QWidget& window, MainWindowControls& c,
                             const app::ProgramSettings& settings, const QFont& designFont) {
    QWidget* const w = &window;
    auto font = [&designFont](int pixels, bool bold = false) {
        QFont f = designFont;
        f.setPixelSize(pixels);
        f.setBold(bold);
        return f;
    };

    auto* band = new QFrame(w);
    band->setGeometry(0, 0, 800, 145);
    band->setStyleSheet("QFrame { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                        "stop:0 #ffffff, stop:0.9 #eae3d9, stop:1 #000000); }");

    c.title = makeLabel(w, "PELORIN 4 MANAGER", {10, 0, 225, 33});
    c.title->setStyleSheet("color: white;");
    SetFittingFont(c.title, font(20, true));
    // White on the band's white top: a dark, tight shadow is what makes the
    // title legible.
    auto* shadow = new QGraphicsDropShadowEffect(c.title);
    shadow->setColor(QColor(0, 0, 0, 200));
    shadow->setOffset(1, 1);
    shadow->setBlurRadius(3);
    c.title->setGraphicsEffect(shadow);

    c.quickstartLink = makeLabel(w, "Quickstart Guide", {240, 11, 193, 17});
    c.whatsNewLink = makeLabel(w, "What's New?", {408, 11, 193, 17});
    Describe(c.quickstartLink, "Quickstart Guide",
             "Opens the Quickstart Guide in your web browser");
    Describe(c.whatsNewLink, "What's New?", "Opens the news of this release in your web browser");
    for (QLabel* link : {c.quickstartLink, c.whatsNewLink}) {
        link->setCursor(Qt::PointingHandCursor);
        // Reached with Tab like a button (Return or Space opens it); the
        // focus shows as a light ground, which keeps the caption's room.
        link->setFocusPolicy(Qt::StrongFocus);
        link->setStyleSheet("QLabel { color: rgba(0, 0, 160, 128); text-decoration: underline; } "
                            "QLabel:focus { color: rgb(0, 0, 160); background: #fff6c8; }");
        link->installEventFilter(w);
        SetFittingFont(link, font(12));
    }
    c.makerLabel = makeLabel(w, QString::fromStdString(settings.MakerName), {616, 0, 174, 37});
    c.makerLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SetFittingFont(c.makerLabel, font(14));
    auto* line = new QFrame(w);
    line->setGeometry(0, 35, 800, 3);
    line->setStyleSheet("background: #808080;");

    c.bConnect = makeButton(w, "Connect", {8, 42, 80, 22}, "Log into the Brennox server");
    c.bInstall =
        makeButton(w, "Start Installation", {96, 42, 121, 22}, "Starts the installation process");
    c.bCancel = makeButton(w, "Cancel", {224, 42, 80, 22}, "Cancel running installation process");
    c.bUninstall =
        makeButton(w, "Uninstall", {312, 42, 80, 22}, "Uninstall Pelorin from your computer");
    c.bOptions = makeButton(w, "Install Options", {400, 42, 105, 22},
                            "Installation settings for your computer");
    c.btechSupport = makeButton(w, "Email Tech Support", {672, 42, 120, 22},
                                "Click to send an email requesting technical support.");
    c.bInstall->setEnabled(false);
    c.bCancel->setEnabled(false);
    for (QPushButton* b :
         {c.bConnect, c.bInstall, c.bCancel, c.bUninstall, c.bOptions, c.btechSupport})
        SetFittingFont(b, font(12));
    // The glows (shadowConnect, shadowInstall) point the user at the next step.
    for (QPushButton* button : {c.bConnect, c.bInstall}) {
        auto* glow = new QGraphicsDropShadowEffect(button);
        glow->setColor(QColor(0xff, 0xc0, 0x30));
        glow->setOffset(0, 0);
        glow->setBlurRadius(12);
        button->setGraphicsEffect(glow);
    }
    c.bInstall->graphicsEffect()->setEnabled(false);

    c.keyCaption = makeLabel(w, "Customer Key", {10, 72, 79, 17});
    SetFittingFont(c.keyCaption, font(12));
    QLineEdit* const ekey = c.ekey = new QLineEdit(w);
    ekey->setGeometry(96, 69, 409, 24);
    ekey->setToolTip("Copy and paste your customer key from your delivery email here");
    Describe(ekey, "Customer Key", ekey->toolTip());
    // The key is a secret: masked whatever the program is doing, shown only
    // while the user asks for it.
    ekey->setEchoMode(QLineEdit::Password);
    QToolButton* const showKey = c.showKey = new QToolButton(ekey);
    showKey->setCheckable(true);
    showKey->setText("Show");
    showKey->setToolTip("Show the customer key");
    showKey->setCursor(Qt::ArrowCursor);
    showKey->setGeometry(409 - 44, 2, 42, 20);
    showKey->setFont(font(11));
    Describe(showKey, "Show key", "Shows the customer key in the box while it is pressed in");
    ekey->setTextMargins(0, 0, 44, 0);
    QObject::connect(showKey, &QToolButton::toggled, ekey, [ekey, showKey](bool shown) {
        ekey->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        showKey->setText(shown ? "Hide" : "Show");
        showKey->setToolTip(shown ? "Hide the customer key" : "Show the customer key");
    });
    // The box keeps its text trimmed, so a pasted line break or blank never
    // becomes part of the key.
    QObject::connect(ekey, &QLineEdit::textChanged, ekey, [ekey](const QString& text) {
        QString trimmed = QString::fromStdString(base::Trim(text.toStdString()));
        if (trimmed != text)
            ekey->setText(trimmed);
    });
    // Return in the box is the same as clicking Connect (when it can be clicked).
    QObject::connect(ekey, &QLineEdit::returnPressed, ekey, [connectButton = c.bConnect] {
        if (connectButton->isEnabled())
            connectButton->click();
    });
    c.lOffline = makeLabel(w, "OFFLINE MODE", {504, 72, 121, 17});
    c.lOffline->setStyleSheet("color: #a00000;");
    SetFittingFont(c.lOffline, font(12, true));
    c.lOffline->hide();

    c.bRepairAll = makeButton(w, "Repair All", {552, 70, 73, 22}, {},
                              "Sets every product that can be repaired to REPAIR");
    c.bReinstallAll = makeButton(w, "Re-Install All", {632, 70, 81, 22}, {},
                                 "Sets every installed product to RE-INSTALL");
    c.bSkipAll = makeButton(w, "Skip All", {720, 70, 72, 22}, {}, "Sets every product to SKIP");
    for (QPushButton* b : {c.bRepairAll, c.bReinstallAll, c.bSkipAll}) {
        SetFittingFont(b, font(10));
        b->hide();
    }

    c.lCustomer = makeLabel(w, {}, {8, 98, 785, 17});
    c.lStatus = makeLabel(w, {}, {8, 112, 785, 29});
    c.lStatus->setStyleSheet("color: rgb(34, 147, 26);");
    c.lStatus->setWordWrap(false);
    c.hintLine = makeLabel(w, {}, {0, 96, 800, 49});
    // Centred in its box: at the box's bottom the text would sit on the
    // band's black edge.
    c.hintLine->setAlignment(Qt::AlignCenter);
    c.hintLine->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Beside the first row of the left column, where the right column leaves
    // room (it starts one line lower): at the design's place, across the
    // band's edge, the bar and the first product row would cover each other.
    c.pbar = new QProgressBar(w);
    c.pbar->setGeometry(380, 140, 412, 20);
    c.pbar->hide();

    c.imgHome = new QLabel(w);
    c.imgHome->setGeometry(0, 145, 800, 422);
    c.imgHome->setScaledContents(true);
    c.imgHome->setPixmap(builtInHomePicture());
    c.bannerLabel = makeLabel(c.imgHome, {}, {24, 192, 753, 41});
    c.bannerLabel->setAlignment(Qt::AlignCenter);
    c.bannerLabel->setStyleSheet("color: rgb(255, 59, 59);");
    c.bannerLabel->setFont(font(20));
    c.bannerLabel->hide();

    auto* bottom = new QFrame(w);
    bottom->setGeometry(0, 570, 800, 30);
    bottom->setStyleSheet("QFrame { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                          "stop:0 #beab90, stop:1 #f5f2ee); }");
    c.versionLabel = makeLabel(bottom, {}, {0, 0, 800, 30});
    c.versionLabel->setAlignment(Qt::AlignCenter);
    c.versionLabel->setStyleSheet("background: transparent; color: #303030;");

    // Lower controls must not hide the top band's labels.
    c.hintLine->lower();
    band->lower();
}

} // namespace pelorin::gui
