#include "app/TModalForm.h"
#include "app/MainView.h"

#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

TEST(TModalForm, AcknowledgeShowsOneCentredButton) {
    TModalForm form(nullptr);
    form.setUp(pmAcknowledge, "ERROR", "Short text", "OK", "");
    EXPECT_EQ(form.windowTitle(), "Acknowledge");
    EXPECT_EQ(form.Button1->width(), 80);
    EXPECT_EQ(form.Button1->x(), 179); // 179.5 on a point grid
    EXPECT_FALSE(form.Button2->isVisibleTo(&form));
    form.show();
    EXPECT_EQ(form.height(), 124);
}

TEST(TModalForm, ConfirmationPlacesButtonsTwentyFromEachEdge) {
    TModalForm form(nullptr);
    form.setUp(pmConfirmation, "Update", "A new version", QString("Yes,") + " download it",
               "No, close the manager instead");
    EXPECT_EQ(form.windowTitle(), "Confirmation");
    EXPECT_EQ(form.Button1->geometry(), QRect(20, 19, 128, 22));
    EXPECT_EQ(form.Button2->geometry(), QRect(187, 19, 232, 22));
}

TEST(TModalForm, ALongTextGrowsTheDialogToTheCap) {
    TModalForm form(nullptr);
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines << QString("line %1").arg(i);
    form.setUp(pmAcknowledge, "INSTALLATION ERRORS", lines.join("\n"), "OK", "");
    form.show();
    EXPECT_EQ(form.height(), 464);
}

TEST(TModalForm, EnterAnswersOneAndEscapeTwoOnRelease) {
    struct Case {
        int mode;
        Qt::Key key;
        int expected;
    } cases[] = {{pmConfirmation, Qt::Key_Return, 1},
                 {pmConfirmation, Qt::Key_Escape, 2},
                 {pmAcknowledge, Qt::Key_Escape, 2}};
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
        form.setUp(pmConfirmation, "H", "T", "YES", "NO");
        QTimer::singleShot(0, &form, [&] {
            QTest::mouseClick(which == 1 ? form.Button1 : form.Button2, Qt::LeftButton);
        });
        EXPECT_EQ(form.exec(), which);
    }
}
