// How late a 10 ms timer on the GUI thread fires while the threshold graph is
// open, on a simulated controller answering after 0 or 1 ms per report: what
// device I/O still costs the GUI thread now that it runs on the device thread.
// Reports the maximum and the 99th percentile over 10 seconds, and the frames
// per second the view showed against those the controller allows (one tick's
// device step back to back, at most the timer's 12.5).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "controller_simulator.h"
#include "device/controller_link.h"
#include "device/controller_state.h"
#include "device/status_commands.h"
#include "simulated_backend.h"
#include "diagnostics/live_frame.h"
#include "ui/device/device_thread.h"
#include "ui/diagnostics/graph.h"

namespace {

void BM_TimerLatenessWithGraphOpen(benchmark::State& run) {
    const auto latency = std::chrono::microseconds(run.range(0));
    auto simulator = std::make_shared<qv::sim::ControllerSimulator>();
    simulator->setLatency(latency);
    qv::ControllerLink::instance().setBackend(std::make_unique<qv::SimulatedBackend>(simulator));
    qv::ControllerState& state = qv::ControllerState::instance();
    qv::readStatus(state);
    // What the controller allows: a tick's frame and touch read, timed here
    // before the device thread takes the record.
    constexpr int kTimedTicks = 5;
    QElapsedTimer stepClock;
    stepClock.start();
    for (int k = 0; k < kTimedTicks; ++k) {
        qv::readLiveTick(state, 'R');
    }
    const double stepMs = static_cast<double>(stepClock.nsecsElapsed()) / 1e6 / kTimedTicks;
    const double allowedFps = 1000.0 / std::max(80.0, stepMs);
    qv::DeviceThread device(state);
    std::vector<double> lateness;
    double framesPerSecond = 0;
    for (auto _ : run) {
        qv::Graph graph(state.threshold);
        graph.show();
        QTimer probe;
        QElapsedTimer clock;
        qint64 expected = 10;
        clock.start();
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            lateness.push_back(static_cast<double>(std::max<qint64>(0, now - expected)));
            expected = now + 10;
        });
        probe.start(10);
        QEventLoop loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        framesPerSecond = graph.framesShown() * 1000.0 / static_cast<double>(clock.elapsed());
    }
    device.settle();
    std::sort(lateness.begin(), lateness.end());
    run.counters["max_ms"] = lateness.empty() ? 0 : lateness.back();
    run.counters["p99_ms"] = lateness.empty() ? 0 : lateness[lateness.size() * 99 / 100];
    run.counters["ticks"] = static_cast<double>(lateness.size());
    run.counters["view_fps"] = framesPerSecond;
    run.counters["allowed_fps"] = allowedFps;
    run.counters["reached_pct"] = 100.0 * framesPerSecond / allowedFps;
    qv::ControllerLink::instance().setBackend(nullptr);
}
BENCHMARK(BM_TimerLatenessWithGraphOpen)->Arg(0)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
