// Grabs each tab of the main window, attached to the simulated controller,
// for the README:   build/take_screenshots docs/images
#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "ui/app/main_dialog.h"
#include "ui/diagnostics/graph.h"
#include "ui/diagnostics/raw_graph.h"
#include "device/controller_link.h"
#include "device/controller_state.h"
#include "simulated_backend.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: take_screenshots OUTPUT_DIR\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    qv::ControllerState::setDesktopGeometry(desktop.left(), desktop.top(), desktop.right(),
                                            desktop.bottom());
    auto simulator = std::make_shared<qv::sim::ControllerSimulator>();
    qv::ControllerLink::instance().setBackend(std::make_unique<qv::SimulatedBackend>(simulator));

    qv::MainDialog window;
    window.pollTimer()->stop();
    window.show();
    window.detectDriverStatus();
    window.reSetFPS();
    const char* names[] = {"settings", "advanced", "custom", "about"};
    bool ok = true;
    for (int tab = 0; tab < 4; ++tab) {
        window.tabWidget->setCurrentIndex(tab);
        window.reSetFPS();
        application.processEvents();
        ok = window.grab().save(output + QStringLiteral("/tab-%1.png").arg(QLatin1String(names[tab]))) && ok;
    }
    // The live views, after one tick each on the simulated panel.
    qv::RawGraph raw;
    raw.refreshTimer->stop();
    raw.rePaint();
    raw.show();
    application.processEvents();
    ok = raw.grab().save(output + QStringLiteral("/raw-graph.png")) && ok;
    raw.hide();
    qv::Graph graph;
    graph.refreshTimer->stop();
    graph.rePaint();
    graph.show();
    application.processEvents();
    ok = graph.grab().save(output + QStringLiteral("/threshold-graph.png")) && ok;
    return ok ? 0 : 1;
}
