// The sensor test's analysis on a healthy panel, against the view's 80 ms tick.
#include <benchmark/benchmark.h>

#include <sstream>
#include <vector>

#include "diagnostics/line_analysis.h"
#include "diagnostics/sensor_test.h"

namespace {

std::vector<std::uint8_t> healthyFrame(int x, int y) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(x) * y);
    for (int i = 0; i < x; ++i) {
        for (int j = 0; j < y; ++j) {
            frame[static_cast<std::size_t>(i) * y + j] = static_cast<std::uint8_t>(120 + (i * 7 + j * 3) % 11);
        }
    }
    return frame;
}

void BM_SensorTestLine(benchmark::State& run) {
    const int x = static_cast<int>(run.range(0));
    const int y = static_cast<int>(run.range(1));
    const std::vector<std::uint8_t> healthy = healthyFrame(x, y);
    for (auto _ : run) {
        std::vector<std::uint8_t> frame = healthy;
        std::ostringstream log;
        std::ostringstream rangeLog;
        benchmark::DoNotOptimize(qv::sensor_raw_check(frame.data(), x, y, rangeLog));
        benchmark::DoNotOptimize(qv::sensor_test_line(frame.data(), x, y, log));
    }
    run.SetItemsProcessed(run.iterations() * x * y);
}
// The default panel, and the largest frame the controller can send (60064 bytes).
BENCHMARK(BM_SensorTestLine)->Args({80, 142})->Args({245, 245})->Unit(benchmark::kMillisecond);

}  // namespace
