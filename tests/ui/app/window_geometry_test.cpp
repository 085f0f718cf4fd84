// Every window at its fixed geometry, as shown on the simulated controller:
// no text wider than the widget that shows it, no two visible siblings on
// top of each other, no widget cut by its parent beyond the cuts the fixed
// geometry itself makes. The widget tests also run with QT_SCALE_FACTOR=2,
// so this holds at device pixel ratio 1 and 2.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <algorithm>
#include <chrono>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "support/device_settle.h"
#include "support/render_at.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"
#include "ui/app/main_dialog.h"
#include "ui/calibration/calibrate_area.h"
#include "ui/config/param_dialog.h"
#include "ui/diagnostics/graph.h"
#include "ui/diagnostics/raw_graph.h"

namespace qv {
namespace {

using test::SimulatedController;

std::string nameOf(const QWidget* widget) {
    return widget->objectName().isEmpty() ? widget->metaObject()->className() : widget->objectName().toStdString();
}

// Widgets Qt itself makes inside others (a tab bar's scroll buttons, a
// combo box's popup): not part of the form.
bool isFormWidget(const QWidget* widget) {
    return !widget->objectName().startsWith(QLatin1String("qt_")) && widget->isVisible() &&
           !widget->inherits("QTabBar") && !widget->inherits("QStackedWidget") &&
           !widget->inherits("QScrollBar") && !widget->inherits("QComboBoxPrivateContainer");
}

// What does not fit, as "name: why" lines.
// `designed`: the fixed geometry's own cuts ("name") and overlaps ("a|b").
std::vector<std::string> findFaults(QWidget& window, const std::set<std::string>& designed) {
    std::vector<std::string> faults;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!isFormWidget(widget)) {
            continue;
        }
        const std::string name = nameOf(widget);
        if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && label->toolTip().isEmpty()) {
            const QStringList lines = label->text().split(QLatin1Char('\n'));
            for (const QString& line : lines) {
                if (!label->wordWrap() && label->textFormat() != Qt::RichText &&
                    label->fontMetrics().horizontalAdvance(line) > label->contentsRect().width()) {
                    faults.push_back(name + ": text \"" + line.toStdString() + "\" is wider than the label");
                }
            }
            if (label->fontMetrics().height() * lines.size() > label->contentsRect().height() + 2) {
                faults.push_back(name + ": its lines are taller than the label");
            }
        }
        if (qobject_cast<QPushButton*>(widget) != nullptr || qobject_cast<QCheckBox*>(widget) != nullptr) {
            auto* button = static_cast<QAbstractButton*>(widget);
            const int textWidth = button->fontMetrics().horizontalAdvance(button->text());
            // The frame and padding of a button; a check box adds its indicator.
            const int around = qobject_cast<QCheckBox*>(widget) != nullptr ? 24 : 8;
            if (textWidth + around > button->width()) {
                faults.push_back(name + ": text \"" + button->text().toStdString() + "\" is wider than the button");
            }
        }
        QWidget* parent = widget->parentWidget();
        if (parent != nullptr && !widget->isWindow() && !parent->rect().contains(widget->geometry()) &&
            designed.count(name) == 0 && isFormWidget(parent)) {
            faults.push_back(name + ": cut by " + nameOf(parent));
        }
        if (parent != nullptr) {
            for (QWidget* sibling : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
                if (sibling != widget && isFormWidget(sibling) && !sibling->isWindow() && !widget->isWindow() &&
                    nameOf(widget) < nameOf(sibling) && widget->geometry().intersects(sibling->geometry()) &&
                    designed.count(name + "|" + nameOf(sibling)) == 0) {
                    faults.push_back(name + ": overlaps " + nameOf(sibling));
                }
            }
        }
    }
    return faults;
}

class WindowGeometry : public ::testing::Test {
protected:
    test::TempWorkDir dir;
};

TEST_F(WindowGeometry, NothingCutOrOverlapping) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine has none of Windows' own fonts (Segoe UI): its stand-ins are wider, so the "
                    "fixed geometry is checked where the fonts are the system's own (Linux)";
#endif
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    GTEST_SKIP() << "Qt 5's offscreen platform draws with a larger font than a desktop does; "
                    "the fixed geometry is checked with Qt 6";
#endif
    SimulatedController controller("qvb-r3-broken-sensor");
    controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
    MainDialog window;
    test::settle();
    window.pollTimer()->stop();
    window.show();
    window.detectDriverStatus();
    test::settle();
    // The ratio asked for (QT_SCALE_FACTOR) is the one the window paints at.
    const qreal ratio = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                            ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                            : 1.0;
    EXPECT_EQ(window.devicePixelRatioF(), ratio);
    EXPECT_EQ(test::renderAt(window, window.devicePixelRatioF()).size(), window.size() * ratio);
    // The fixed geometry's own cuts and touches: the tabs run 3 pixels past
    // the window, the Status box 30 past its tab; the Status and Test boxes,
    // "Size" and its field, the layout box and "Layout" share one pixel
    // column or row, which no text reaches (the text checks see to that).
    const std::set<std::string> mainCuts = {"tabWidget", "groupBox", "groupBox|groupBox_3", "label_6|textFoilSize",
                                            "comboBoxLayout|label_7"};
    for (int tab = 0; tab < 4; ++tab) {
        window.tabWidget->setCurrentIndex(tab);
        QTest::qWait(10);
        for (const std::string& fault : findFaults(window, mainCuts)) {
            ADD_FAILURE() << "main window, tab " << tab << ": " << fault;
        }
    }
    // The views, after a sensor test that failed (its notes shown).
    RawGraph raw;
    raw.refreshTimer->stop();
    raw.show();
    raw.TP_Test();
    test::settle();
    for (int tick = 0; tick < 20 && raw.testPhase != 127; ++tick) {
        raw.rePaint();
        test::settle();
    }
    ASSERT_EQ(raw.testPhase, 127);
    ASSERT_FALSE(raw.notesLabel->text().isEmpty());
    for (const std::string& fault : findFaults(raw, {})) {
        ADD_FAILURE() << "raw data view: " << fault;
    }
    Graph graph(window.shown().threshold);
    graph.refreshTimer->stop();
    graph.show();
    graph.rePaint();
    test::settle();
    for (const std::string& fault : findFaults(graph, {})) {
        ADD_FAILURE() << "threshold graph: " << fault;
    }
    ParamDialog parameters;
    parameters.show();
    test::settle();
    QTest::qWait(10);
    for (const std::string& fault : findFaults(parameters, {})) {
        ADD_FAILURE() << "parameters: " << fault;
    }
}

// The checks above find what they look for.
TEST_F(WindowGeometry, TheChecksFindACutTextAndAnOverlap) {
    QWidget window;
    window.resize(200, 100);
    auto* label = new QLabel(QStringLiteral("a text far too long for forty pixels"), &window);
    label->setObjectName(QStringLiteral("narrow"));
    label->setGeometry(10, 10, 40, 20);
    auto* button = new QPushButton(QStringLiteral("OK"), &window);
    button->setObjectName(QStringLiteral("onTop"));
    button->setGeometry(30, 15, 80, 23);
    auto* outside = new QLabel(QStringLiteral("x"), &window);
    outside->setObjectName(QStringLiteral("outside"));
    outside->setGeometry(180, 80, 40, 20);
    window.show();
    const std::vector<std::string> faults = findFaults(window, {});
    const auto has = [&](const std::string& text) {
        return std::find(faults.begin(), faults.end(), text) != faults.end();
    };
    EXPECT_TRUE(has("narrow: text \"a text far too long for forty pixels\" is wider than the label"));
    EXPECT_TRUE(has("narrow: overlaps onTop"));
    EXPECT_TRUE(has("outside: cut by " + nameOf(&window)));
    EXPECT_EQ(faults.size(), 3u);
}

}  // namespace
}  // namespace qv
