#include "gui/TModalForm.h"
#include "app/MainView.h"

#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

TEST(TModalForm, AcknowledgeShowsOneCentredButton) {
    TModalForm form(nullptr);
    form.setUp(PromptMode::Acknowledge, "ERROR", "Short text", "OK", "");
    EXPECT_EQ(form.windowTitle(), "Acknowledge");
    EXPECT_EQ(form.firstButton->width(), 80);
    EXPECT_EQ(form.firstButton->x(), 179); // 179.5 on a point grid
    EXPECT_FALSE(form.secondButton->isVisibleTo(&form));
    form.show();
    EXPECT_EQ(form.height(), 124);
}

TEST(TModalForm, ConfirmationPlacesButtonsTwentyFromEachEdge) {
    TModalForm form(nullptr);
    form.setUp(PromptMode::Confirmation, "Update", "A new version",
               QString("Yes,") + " download it", "No, close the manager instead");
    EXPECT_EQ(form.windowTitle(), "Confirmation");
    EXPECT_EQ(form.firstButton->geometry(), QRect(20, 19, 128, 22));
    EXPECT_EQ(form.secondButton->geometry(), QRect(187, 19, 232, 22));
}

TEST(TModalForm, ALongTextGrowsTheDialogToTheCap) {
    TModalForm form(nullptr);
    QStringList lines;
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
