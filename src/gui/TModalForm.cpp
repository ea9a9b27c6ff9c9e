/*
 * Builds and runs a modal prompt whose result is 1 or 2. ShowPrompt first looks in a queue of
 * prepared answers; only when that is empty does it construct the form, fill it through setUp and
 * block in exec. Showing the form measures the wrapped text and fixes the height, and the resize
 * that follows places the bars and the text again. Button clicks and key releases both end the
 * dialog through done, whose argument becomes the result of exec.
 */
#include "gui/TModalForm.h"

#include "gui/DialogKeys.h"

#include "app/MainView.h"
#include "gui/PromptGeometry.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextFrame>

#include <deque>

namespace pelorin::gui {

namespace {

// Room between the prompt's text and the dialog's edges. The text's height,
// which the sizing rule measures, includes the top margin; without a bottom
// margin a one-line text still fits the designed text area.
constexpr int TextSideMargin = 12;
constexpr int TextTopMargin = 4;

// setMargin also overwrites the four single margins, so it must come first; the bottom margin is
// the one left at 0.
void setTextMargins(QTextDocument* document) {
    QTextFrameFormat format = document->rootFrame()->frameFormat();
    format.setMargin(0);
    format.setLeftMargin(TextSideMargin);
    format.setRightMargin(TextSideMargin);
    format.setTopMargin(TextTopMargin);
    document->rootFrame()->setFrameFormat(format);
}

// First in, first out, and without a lock: queue answers and show prompts on the same thread.
std::deque<int>& queuedAnswers() {
    static std::deque<int> answers;
    return answers;
}
} // namespace

TModalForm::TModalForm(QWidget* owner) : QDialog(owner) {
    // CustomizeWindowHint with only a title leaves out the close button, so the dialog is left by
    // its buttons or keys.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    setFixedSize(static_cast<int>(PromptGeometry::InnerWidth), PromptGeometry::InitialInnerHeight);

    headerBar = new QFrame(this);
    headerBar->setStyleSheet("background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                             "stop:0 #f4f4f4, stop:1 #b8b8b8);");
    lHeader = new QLabel(headerBar);
    lHeader->setTextFormat(Qt::PlainText);
    lHeader->setAlignment(Qt::AlignCenter);
    lHeader->setStyleSheet("background: transparent; color: rgb(39,39,39); font-size: 14px;");

    tPrompt = new QTextEdit(this);
    tPrompt->setReadOnly(true);
    tPrompt->setFrameShape(QFrame::NoFrame);
    tPrompt->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    tPrompt->setAttribute(Qt::WA_TransparentForMouseEvents);
    tPrompt->setFocusPolicy(Qt::NoFocus);
    tPrompt->setStyleSheet("font-size: 14px;");
    setTextMargins(tPrompt->document());

    buttonBar = new QFrame(this);
    buttonBar->setStyleSheet("background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                             "stop:0 #b8b8b8, stop:1 #f4f4f4);");
    firstButton = new QPushButton("YES", buttonBar);
    secondButton = new QPushButton("NO", buttonBar);
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then click one;
    // here Enter is left to the key handlers.
    firstButton->setAutoDefault(false);
    secondButton->setAutoDefault(false);
    // Callers must compare the result with 1 and not test it as a bool, since 2 is non-zero too.
    connect(firstButton, &QPushButton::clicked, this, [this] { done(1); });
    connect(secondButton, &QPushButton::clicked, this, [this] { done(2); });
    // A hidden widget gets its resize event only when shown, so the first layout is done by hand.
    placeParts();
}

void TModalForm::setUp(app::PromptMode mode, const QString& header, const QString& text,
                       const QString& first, const QString& second) {
    PromptButtons b = LayoutPromptButtons(mode, first.toStdString(), second.toStdString());
    firstButton->setText(first);
    secondButton->setText(second);
    firstButton->resize(static_cast<int>(b.firstWidth), PromptGeometry::ButtonHeight);
    secondButton->setGeometry(static_cast<int>(b.secondLeft), PromptGeometry::ButtonTop,
                              static_cast<int>(b.secondWidth), PromptGeometry::ButtonHeight);
    firstButton->move(static_cast<int>(b.firstLeft), PromptGeometry::ButtonTop);
    secondButton->setVisible(b.secondVisible);
    // An empty caption keeps the title the window already has.
    if (!b.caption.empty())
        setWindowTitle(QString::fromStdString(b.caption));
    tPrompt->setPlainText(text);
    // Every paragraph centred, not only the one holding the cursor.
    QTextCursor all(tPrompt->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    all.mergeBlockFormat(centred);
    // setPlainText rebuilds the document and drops the root frame's margins, so they are set
    // again.
    setTextMargins(tPrompt->document());
    lHeader->setText(header);
    // The window title is the prompt's kind; a screen reader names the
    // dialog by what it asks.
    setAccessibleName(header);
    setAccessibleDescription(text);
    for (QPushButton* button : {firstButton, secondButton}) {
        button->setAccessibleName(button->text());
        button->setAccessibleDescription("Answers " + header);
    }
}

void TModalForm::fitToText() {
    // The height depends on where lines wrap, so the width must be set before the size is read.
    tPrompt->document()->setTextWidth(tPrompt->viewport()->width());
    int height = PromptInnerHeight(tPrompt->document()->size().height());
    setFixedSize(width(), height);
}

void TModalForm::placeParts() {
    const int w = width(), h = height();
    headerBar->setGeometry(0, 0, w, PromptGeometry::HeaderHeight);
    lHeader->setGeometry(0, 0, w, PromptGeometry::HeaderHeight);
    buttonBar->setGeometry(0, h - PromptGeometry::ButtonBarHeight, w,
                           PromptGeometry::ButtonBarHeight);
    // The bars keep their heights; the text area takes up all growth of the dialog.
    tPrompt->setGeometry(0, PromptGeometry::HeaderHeight, w,
                         h - PromptGeometry::HeaderHeight - PromptGeometry::ButtonBarHeight);
}

void TModalForm::showEvent(QShowEvent* event) {
    fitToText();
    QDialog::showEvent(event);
}

void TModalForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    placeParts();
}

void TModalForm::keyPressEvent(QKeyEvent* event) {
    // QDialog would reject on an Escape press and return 0, which is neither answer, so answer
    // keys are held back here until their release.
    if (!IsAnswerKeyPress(event))
        QDialog::keyPressEvent(event);
}

void TModalForm::keyReleaseEvent(QKeyEvent* event) {
    // This tests whether there is an answer, not which: a held false still ends the dialog, with
    // 2.
    if (std::optional<bool> first = AnswerKeyReleased(event))
        done(*first ? 1 : 2);
    else
        QDialog::keyReleaseEvent(event);
}

// Each queued answer serves one prompt: after queueing 2 and then 1, the next ShowPrompt returns 2
// and the one after it 1.
void SetNextPromptAnswer(int answer) {
    queuedAnswers().push_back(answer);
}

int ShowPrompt(QWidget* owner, app::PromptMode mode, const QString& header, const QString& text,
               const QString& first, const QString& second) {
    if (!queuedAnswers().empty()) {
        int answer = queuedAnswers().front();
        queuedAnswers().pop_front();
        return answer;
    }
    TModalForm form(owner);
    form.setUp(mode, header, text, first, second);
    return form.exec();
}

} // namespace pelorin::gui
