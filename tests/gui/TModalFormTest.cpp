/*
 * Builds the prompt dialog and checks its layout, its answers and the drawn text. Each form is set
 * up before it is shown or executed, since mode and texts decide its buttons and its height. The
 * answers are the numbers exec() returns, 1 for the first button and 2 for the second, and the
 * keyboard gives the same two. The last test renders the text area into an image and measures the
 * ink, because alignment settings alone do not prove where the lines end up.
 */
#include "gui/TModalForm.h"
#include "app/MainView.h"

#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace pelorin::app;
using namespace pelorin::gui;

TEST(TModalForm, AcknowledgeShowsOneCentredButton) {
    TModalForm form(nullptr);
    form.setUp(PromptMode::Acknowledge, "ERROR", "Short text", "OK", "");
    EXPECT_EQ(form.windowTitle(), "Acknowledge");
    EXPECT_EQ(form.firstButton->width(), 80);
    EXPECT_EQ(form.firstButton->x(), 179); // 179.5 on a point grid
    EXPECT_FALSE(form.secondButton->isVisibleTo(&form));
    form.show();
    // One short line needs no growth, so the height is the smallest the layout gives.
    EXPECT_EQ(form.height(), 124);
}

TEST(TModalForm, ConfirmationPlacesButtonsTwentyFromEachEdge) {
    TModalForm form(nullptr);
    form.setUp(PromptMode::Confirmation, "Update", "A new version",
               QString("Yes,") + " download it", "No, close the manager instead");
    EXPECT_EQ(form.windowTitle(), "Confirmation");
    EXPECT_EQ(form.firstButton->geometry(), QRect(20, 19, 128, 22));
    // The right edge lies at 187 + 232 = 419, twenty short of the dialog's width of 439.
    EXPECT_EQ(form.secondButton->geometry(), QRect(187, 19, 232, 22));
}

TEST(TModalForm, ALongTextGrowsTheDialogToTheCap) {
    TModalForm form(nullptr);
    QStringList lines;
    // Forty lines need far more room than the cap allows, so the height stops at 464 and does not
    // follow the text.
    for (int i = 0; i < 40; ++i)
        lines << QString("line %1").arg(i);
    form.setUp(PromptMode::Acknowledge, "INSTALLATION ERRORS", lines.join("\n"), "OK", "");
    form.show();
    EXPECT_EQ(form.height(), 464);
}

TEST(TModalForm, EnterAnswersOneAndEscapeTwoOnRelease) {
    struct Case {
        PromptMode mode;
        Qt::Key key;
        int expected;
    } cases[] = {{PromptMode::Confirmation, Qt::Key_Return, 1},
                 {PromptMode::Confirmation, Qt::Key_Escape, 2},
                 {PromptMode::Acknowledge, Qt::Key_Escape, 2}};
    for (const Case& c : cases) {
        TModalForm form(nullptr);
        form.setUp(c.mode, "H", "T", "YES", "NO");
        // Queued before exec(), which blocks, and sent from inside the dialog's own event loop.
        QTimer::singleShot(0, &form, [&] {
            QTest::keyPress(&form, c.key);
            EXPECT_TRUE(form.isVisible()) << "a press alone must not end the dialog";
            QTest::keyRelease(&form, c.key);
        });
        EXPECT_EQ(form.exec(), c.expected);
    }
}

TEST(TModalForm, ButtonsAnswerOneAndTwo) {
    for (int which : {1, 2}) {
        TModalForm form(nullptr);
        form.setUp(PromptMode::Confirmation, "H", "T", "YES", "NO");
        QTimer::singleShot(0, &form, [&] {
            QTest::mouseClick(which == 1 ? form.firstButton : form.secondButton, Qt::LeftButton);
        });
        EXPECT_EQ(form.exec(), which);
    }
}

// Every line of the text stands centred, clear of the dialog's edges, also
// when the text wraps and when it has several paragraphs.
TEST(TModalForm, EveryLineIsCentredAndKeepsClearOfTheEdges) {
    TModalForm form(nullptr);
    form.setUp(PromptMode::Acknowledge, "Web Page",
               "The web page could not be opened on this computer. Please open this address in "
               "your web browser:\nhttps://example.com/quickstart",
               "OK", "");
    form.show();
    QWidget* area = form.tPrompt->viewport();
    QImage image(area->size(), QImage::Format_ARGB32);
    // A white ground makes every dark pixel found below a part of the text.
    image.fill(Qt::white);
    area->render(&image);

    struct Line {
        int top, left, right;
    };
    // Each entry is one line of text: the pixel row where it starts and the outermost dark columns
    // over all its rows.
    std::vector<Line> lines;
    bool inLine = false;
    for (int y = 0; y < image.height(); ++y) {
        int left = image.width(), right = -1;
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        // A pixel row without ink ends the current line, so the next row with ink opens a new
        // entry.
        if (right < 0) {
            inLine = false;
            continue;
        }
        if (!inLine)
            lines.push_back({y, left, right});
        inLine = true;
        // Letters differ in width from row to row, so the extent grows until the line is complete.
        lines.back().left = std::min(lines.back().left, left);
        lines.back().right = std::max(lines.back().right, right);
    }
    ASSERT_GE(lines.size(), 3u) << "a wrapped paragraph and the address";
    EXPECT_GE(lines.front().top, 2);
    for (const Line& line : lines) {
        EXPECT_GE(line.left, 8) << "line at " << line.top;
        // The last column is width - 1, so width - 9 leaves the same eight clear pixels as on the
        // left.
        EXPECT_LE(line.right, image.width() - 9) << "line at " << line.top;
        EXPECT_NEAR((line.left + line.right) / 2.0, image.width() / 2.0, 4.0)
            << "line at " << line.top;
    }
}
