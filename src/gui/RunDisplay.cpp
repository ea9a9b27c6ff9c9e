/*
 * Carries an installation run's display calls onto the main window's own widgets. Captions, hint
 * colour, row states and progress are written straight into the controls of the TformD it refers
 * to, so the widgets themselves hold the current state. The one thing kept here is a queue of
 * prepared licence answers, which showLicence uses up before it opens a dialog.
 */
#include "gui/RunDisplay.h"

#include "gui/DialogPointer.h"

#include "app/run/RunDriver.h"
#include "gui/TLicenseForm.h"
#include "gui/TProductRowPanel.h"
#include "gui/TformD.h"

#include <QComboBox>
#include <QGraphicsEffect>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <deque>

namespace pelorin::gui {

namespace {

std::deque<bool>& queuedLicenceAnswers() {
    static std::deque<bool> answers;
    return answers;
}

} // namespace

void SetNextLicenceAnswer(bool agree) {
    queuedLicenceAnswers().push_back(agree);
}

void RunDisplay::setCaptions(const app::RunCaptions& captions) {
    TformD& w = window_;
    const QString install = QString::fromStdString(captions.install);
    // Texts are compared first, so a call with unchanged captions leaves the buttons alone.
    if (w.bInstall->text() != install)
        w.bInstall->setText(install);
    const QString connect = QString::fromStdString(captions.connect);
    if (w.bConnect->text() != connect)
        w.bConnect->setText(connect);
    // "&&" is the escaped ampersand of the caption; a label shows it literally.
    const QString hint = QString::fromStdString(captions.hint).replace("&&", "&");
    if (w.hintLine->text() != hint)
        w.showHint(hint);
    // The key box stays masked in every state and only its Show toggle
    // reveals the key: the captions' keyMasked is not drawn.
}

// Each call flips the colour: black turns red, and anything else turns black. A hidden hint keeps
// its colour.
void RunDisplay::blinkHint() {
    QLabel* hint = window_.hintLine;
    if (!hint->isVisible())
        return;
    QPalette palette = hint->palette();
    const bool black = palette.color(QPalette::WindowText) == QColor(Qt::black);
    palette.setColor(QPalette::WindowText, black ? QColor(Qt::red) : QColor(Qt::black));
    hint->setPalette(palette);
}

// Without a text the row keeps its old one, yet still loses its selector and takes the style; an
// empty string clears it. Rows out of range or not yet made are ignored.
void RunDisplay::showRowProgress(int row, const std::optional<std::string>& text,
                                 model::RowStyle style) {
    if (row < 0 || row >= server::ProductRowCount || !window_.Products[row])
        return;
    TProductRowPanel* panel = window_.Products[row];
    if (panel->lSelect)
        panel->lSelect->hide();
    panel->lInfo->show();
    if (text) {
        const QString shown = QString::fromStdString(*text);
        if (panel->lInfo->text() != shown) {
            panel->lInfo->setText(shown);
            panel->lInfo->adjustSize();
        }
    }
    if (panel->style() != style)
        panel->SetRowStyle(style);
}

// Unlike showRowProgress, this leaves rows without a selector untouched.
void RunDisplay::lockRowSelectors() {
    for (TProductRowPanel* panel : window_.Products) {
        if (!panel || !panel->lSelect)
            continue;
        panel->lSelect->hide();
        panel->lInfo->show();
    }
}

void RunDisplay::setProgressBar(std::optional<int> percent) {
    QProgressBar* bar = window_.pbar;
    if (!percent) {
        bar->hide();
        return;
    }
    // QProgressBar ignores values outside its range, so 103 is drawn as 100 rather than leaving
    // the old value standing.
    bar->setValue(std::clamp(*percent, 0, 100));
    // The product rows are made after the bar, at Connect: without this they
    // would cover it.
    bar->raise();
    bar->show();
}

// Blocks until the user answers; anything but acceptance, Escape included, counts as declined. An
// empty text makes the form show the built-in licence.
bool RunDisplay::showLicence(const std::string& text) {
    if (!queuedLicenceAnswers().empty()) {
        const bool answer = queuedLicenceAnswers().front();
        queuedLicenceAnswers().pop_front();
        return answer;
    }
    const DialogPointer pointer;
    TLicenseForm form(&window_, QString::fromStdString(app::RunDriver::BuiltInLicence()),
                      QString::fromStdString(text));
    return form.exec() == QDialog::Accepted;
}

} // namespace pelorin::gui
