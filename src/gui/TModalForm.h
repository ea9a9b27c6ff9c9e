#pragma once

#include <QDialog>

#include "app/MainView.h"

class QLabel;
class QPushButton;
class QTextEdit;
class QFrame;

namespace pelorin::gui {

// The manager's one message box and yes/no question: a header, a read-only
// text that grows the dialog, and one or two buttons with caller-chosen
// captions. Enter answers 1, Escape 2 (also in acknowledge mode).
class TModalForm final : public QDialog {
    Q_OBJECT
  public:
    explicit TModalForm(QWidget* owner);

    // Sets captions, texts and button geometry for a mode.
    void setUp(app::PromptMode mode, const QString& header, const QString& text,
               const QString& first, const QString& second);
    // Grows the dialog to fit the text (called when shown).
    void fitToText();

    QLabel* lHeader = nullptr;
    QTextEdit* tPrompt = nullptr;
    QPushButton* firstButton = nullptr;  // Button1: result 1
    QPushButton* secondButton = nullptr; // Button2: result 2
    QFrame* headerBar = nullptr;         // Rectangle1
    QFrame* buttonBar = nullptr;         // Rectangle2

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

  private:
    void placeParts();
};

// Shows the prompt modally and returns 1 (first button, Enter) or 2 (second
// button, Escape). Tests can queue answers instead of showing anything.
int ShowPrompt(QWidget* owner, app::PromptMode mode, const QString& header, const QString& text,
               const QString& first, const QString& second);
// Test hook: the next ShowPrompt returns this answer without showing a dialog.
void SetNextPromptAnswer(int answer);

} // namespace pelorin::gui
