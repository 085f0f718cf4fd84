/*
 * Feeds an unusable device choice through the parser and checks the warning box built from the
 * resulting error text.
 */
#include "ui/app/startup_warning.h"

#include <gtest/gtest.h>

#include "backends/backend_selection.h"
#include "support/modal_answerer.h"

namespace qv {
namespace {

TEST(StartupWarning, AnUnknownChoiceIsShownEscapedWithTheAcceptedValues) {
    test::ModalAnswerer answerer;
    // The hex escape ends at "[", which is no hex digit, so the input holds one real escape
    // character.
    const DeviceSelection selection = parseDeviceSelection("bo\x1b[2Jgus<b>x</b>");
    ASSERT_EQ(selection.kind, DeviceSelection::Invalid);
    showDeviceSelectionWarning(QString::fromStdString(selection.error));
    ASSERT_EQ(answerer.boxes.size(), 1u);
    const QString text = answerer.boxes[0].text;
    EXPECT_EQ(answerer.boxes[0].title, QStringLiteral("Unknown controller choice"));
    // The control character must appear as the four visible characters \x1b, while the tags stay
    // as typed.
    EXPECT_TRUE(text.contains(QStringLiteral("QVCTRL_DEVICE=\"bo\\x1b[2Jgus<b>x</b>\""))) << text.toStdString();
    for (const char* accepted : {"hid", "simulator:PROFILE", "qvb-r3", "old-loader"}) {
        EXPECT_TRUE(text.contains(QString::fromLatin1(accepted))) << accepted;
    }
    EXPECT_FALSE(text.contains(QChar(0x1b)));
}

}  // namespace
}  // namespace qv
