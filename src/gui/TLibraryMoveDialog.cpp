/*
 * Shows a library move while it runs and closes when it ends. The caller runs start() first and
 * exec() only if that succeeded; a timer then redraws the run's figures until the completion
 * callback stores the outcome and finishes the dialog.
 */
#include "gui/TLibraryMoveDialog.h"

#include "app/library/LibraryMoveRun.h"
#include "base/TextUtil.h"
#include "gui/QtEventLoop.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace pelorin::gui {

namespace {

QString phaseText(app::LibraryMovePhase phase) {
    switch (phase) {
    case app::LibraryMovePhase::Measuring:
        return "Measuring the library to move it";
    case app::LibraryMovePhase::Copying:
        return "Copying the library";
    case app::LibraryMovePhase::Verifying:
        return "Checking the copy";
    case app::LibraryMovePhase::Removing:
        return "Removing the old library";
    }
    // Reached only by a value outside the four phases.
    return {};
}

} // namespace

// loop_ is declared before run_, so it exists when the run takes its reference and is destroyed
// after it.
TLibraryMoveDialog::TLibraryMoveDialog(QWidget* owner, app::LibraryMove& move,
                                       const std::string& to)
    : QDialog(owner), to_(to), loop_(std::make_unique<QtEventLoop>()),
      run_(std::make_unique<app::LibraryMoveRun>(*loop_, move)) {
    setWindowTitle("Moving the Library");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    lWhat = new QLabel(this);
    lWhat->setTextFormat(Qt::PlainText);
    lWhat->setWordWrap(true);
    progress = new QProgressBar(this);
    progress->setRange(0, 1000);
    progress->setAccessibleName("Library move progress");
    lFigures = new QLabel(this);
    lFigures->setTextFormat(Qt::PlainText);
    cancelButton = new QPushButton("Cancel", this);
    cancelButton->setAccessibleName("Cancel");
    cancelButton->setAccessibleDescription(
        "Stops the copy; the library stays where it is and is used as before");
    layout->addWidget(lWhat);
    layout->addWidget(progress);
    layout->addWidget(lFigures);
    layout->addWidget(cancelButton, 0, Qt::AlignRight);
    setMinimumWidth(420);
    connect(cancelButton, &QPushButton::clicked, this, &TLibraryMoveDialog::reject);
    timer_ = new QTimer(this);
    timer_->setInterval(200);
    connect(timer_, &QTimer::timeout, this, &TLibraryMoveDialog::draw);
    // Fills the labels at once, before the first timer tick; it needs the widgets and run_ to
    // exist.
    draw();
}

// Defined here because the unique_ptr members need the complete types, which the header only
// forward declares.
TLibraryMoveDialog::~TLibraryMoveDialog() = default;

base::Status TLibraryMoveDialog::start() {
    // The outcome is stored before done(), so it is set when exec() returns. QDialog::done is
    // called directly because this class's reject() may only request a cancel.
    base::Status started = run_->start(to_, [this](base::Status end) {
        outcome_ = std::move(end);
        timer_->stop();
        draw();
        QDialog::done(outcome_->ok() ? QDialog::Accepted : QDialog::Rejected);
    });
    if (started.ok())
        timer_->start();
    return started;
}

// While the move runs, this only asks it to stop; the completion callback closes the dialog later.
// Escape still arrives here after the button is disabled, so cancel() can be called repeatedly.
void TLibraryMoveDialog::reject() {
    if (!run_->running()) {
        QDialog::reject();
        return;
    }
    run_->cancel();
    cancelButton->setEnabled(false);
    cancelButton->setText("Stopping…");
}

void TLibraryMoveDialog::draw() {
    const app::LibraryMoveRun::Figures figures = run_->figures();
    lWhat->setText(phaseText(figures.phase) + " to " + QString::fromStdString(to_));
    // A total of 0 counts as no progress, which avoids dividing by zero. With 512 of 2048 done,
    // part is 0.25 and the bar stands at 250 of 1000; during removal it stays full.
    const double part = figures.total == 0 ? 0.0 : double(figures.done) / double(figures.total);
    progress->setValue(
        figures.phase == app::LibraryMovePhase::Removing ? 1000 : static_cast<int>(part * 1000));
    lFigures->setText(
        QString::fromStdString(base::MiB(figures.done) + " of " + base::MiB(figures.total)));
}

} // namespace pelorin::gui
