#pragma once

#include "base/Result.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace pelorin::app {
class LibraryMove;
class LibraryMoveRun;
} // namespace pelorin::app

namespace pelorin::gui {

class QtEventLoop;

// "Moving the Library": the copy's progress while the library moves, with a
// Cancel that keeps the library where it was. It closes by itself when the
// move has ended; outcome() says how.
class TLibraryMoveDialog final : public QDialog {
    Q_OBJECT
  public:
    TLibraryMoveDialog(QWidget* owner, app::LibraryMove& move, const std::string& to);
    ~TLibraryMoveDialog() override;

    // Starts the move; a refusal ends the dialog before it shows.
    [[nodiscard]] base::Status start();
    // Set once the move has ended.
    [[nodiscard]] const std::optional<base::Status>& outcome() const { return outcome_; }

    QLabel* lWhat = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* lFigures = nullptr;
    QPushButton* cancelButton = nullptr;

  public slots:
    // Escape, the window's close and Cancel ask the move to stop; the dialog
    // ends when it has.
    void reject() override;

  private:
    void draw();

    std::string to_;
    std::unique_ptr<QtEventLoop> loop_;
    std::unique_ptr<app::LibraryMoveRun> run_;
    QTimer* timer_ = nullptr;
    std::optional<base::Status> outcome_;
};

} // namespace pelorin::gui
