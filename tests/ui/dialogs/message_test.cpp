/*
 * Checks two small dialogs and the arithmetic that centres a window. The dialogs are run with
 * exec() while a queued event clicks or closes them from inside that call. Every run ends as
 * Rejected, so the user's answer travels through the shared flag messageAccepted, which the first
 * two tests set before each run.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "ui/app/centre_on_desktop.h"
#include "ui/dialogs/message.h"
#include "ui/dialogs/prompt.h"

namespace qv {
namespace {

// Clicks `button` once the dialog's modal run has started.
void clickWhenShown(QDialog& dialog, QPushButton* button) {
    // A zero timer fires only when an event loop runs, here the one exec() starts, so it must be
    // queued before that call. With the dialog as context, the click is dropped if the dialog is
    // gone.
    QTimer::singleShot(0, &dialog, [button] { button->click(); });
}

TEST(Message, OkAndCancelSetTheAnswerAndRejectTheRun) {
    struct Case {
        bool ok;
        bool before;
    };
    // Each answer is tried over both earlier values, so a button that left the flag alone would
    // fail.
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}, Case{false, false}}) {
        messageAccepted = c.before;
        Message message;
        clickWhenShown(message, c.ok ? message.okButton : message.cancelButton);
        EXPECT_EQ(message.exec(), QDialog::Rejected);
        EXPECT_EQ(messageAccepted, c.ok);
    }
}

TEST(Message, ClosingWithoutAnAnswerKeepsThePreviousOne) {
    // Starts as true because a close that cleared the flag would go unnoticed from false.
    messageAccepted = true;
    Message message;
    QTimer::singleShot(0, &message, [&message] { message.close(); });
    EXPECT_EQ(message.exec(), QDialog::Rejected);
    EXPECT_TRUE(messageAccepted);
}

TEST(Message, LayoutAndTexts) {
    Message message;
    EXPECT_EQ(message.windowTitle(), QStringLiteral("Prompt"));
    EXPECT_EQ(message.size(), QSize(180, 100));
    EXPECT_EQ(message.questionLabel->text(), QStringLiteral("save the area?"));
    EXPECT_EQ(message.questionLabel->geometry(), QRect(15, 0, 150, 60));
    EXPECT_EQ(message.okButton->geometry(), QRect(15, 70, 50, 20));
    EXPECT_EQ(message.cancelButton->geometry(), QRect(115, 70, 50, 20));
    message.show();
    // The geometry is fixed: growing the window must not move the button.
    message.resize(400, 300);
    EXPECT_EQ(message.okButton->geometry(), QRect(15, 70, 50, 20));
    EXPECT_EQ(message.parentWidget(), nullptr);
}

TEST(Prompt, WrapsLongTextCentredAndClosesWithOk) {
    const QString text = QStringLiteral("area is too small! ") + QString(40, QLatin1Char('x')) +
                         QStringLiteral(" the rectangle must be larger than the smallest area");
    Prompt prompt(text);
    EXPECT_EQ(prompt.windowTitle(), QStringLiteral("Prompt"));
    EXPECT_EQ(prompt.size(), QSize(320, 180));
    EXPECT_EQ(prompt.messageLabel->text(), text);
    EXPECT_EQ(prompt.messageLabel->geometry(), QRect(10, 0, 300, 120));
    EXPECT_TRUE(prompt.messageLabel->wordWrap());
    EXPECT_EQ(prompt.messageLabel->alignment(), Qt::AlignCenter);
    EXPECT_EQ(prompt.okButton->geometry(), QRect(130, 140, 60, 20));
    // Wrapped: the text needs more than one line inside the 300-pixel label.
    EXPECT_GT(prompt.messageLabel->heightForWidth(300), prompt.messageLabel->fontMetrics().height());
    prompt.resize(600, 400);
    EXPECT_EQ(prompt.messageLabel->geometry(), QRect(10, 0, 300, 120));
    clickWhenShown(prompt, prompt.okButton);
    EXPECT_EQ(prompt.exec(), QDialog::Rejected);
}

TEST(CentreOnDesktop, PositionTable) {
    struct Case {
        QSize desktop;
        QSize window;
        QPoint expected;
    };
    // Halves are cut towards zero: (1025 - 308) / 2 = 358.5 gives 358, and (201 - 308) / 2 = -53.5
    // gives -53. A window larger than the desktop keeps its negative position.
    const Case cases[] = {
        {{1025, 768}, {308, 250}, {358, 259}},
        {{3840, 1080}, {308, 250}, {1766, 415}},
        {{1920, 1080}, {521, 395}, {699, 342}},
        {{201, 101}, {308, 250}, {-53, -74}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(centredPosition(c.desktop, c.window), c.expected);
    }
}

}  // namespace
}  // namespace qv
