// A production line flashing several controllers at once: the wall time of
// N firmware updates in parallel (one qvctrl-cli process per controller of
// one qvctrl-sim service) against one update alone. The updates wait on
// their controllers (the loader switch, the copy status) far more than they
// compute, so N at once should take little longer than one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/firmware_image.h"
#include "support/temp_dir.h"

namespace {

double secondsFor(int controllers) {
    qv::test::TempWorkDir dir;
    dir.writeFile("user.hex", qv::test::imageText(3, 4, 8000));
    const std::string socketPath = dir.path() + "/bench.sock";
    std::vector<std::string> args = {"--socket", socketPath};
    for (int k = 0; k < controllers; ++k) args.push_back("qvb-r2");
    qv::test::ChildProcess service(QVCTRL_SIM_EXECUTABLE, args, {});
    if (!service.waitForOutput("READY")) {
        return -1;
    }
    const std::vector<std::string> environment = {"QVCTRL_DEVICE=shared:" + socketPath};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<qv::test::ChildProcess>> updates;
    for (int k = 1; k <= controllers; ++k) {
        updates.push_back(std::make_unique<qv::test::ChildProcess>(
            QVCTRL_CLI_EXECUTABLE,
            std::vector<std::string>{"--device", "sim" + std::to_string(k) + ":qvb-r2:config", "update", "--image",
                                     "user.hex"},
            environment));
    }
    bool allDone = true;
    for (auto& update : updates) {
        allDone = update->finish().code == 0 && allDone;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return allDone ? seconds : -1;
}

void BM_ParallelUpdates(benchmark::State& run) {
    const int controllers = static_cast<int>(run.range(0));
    double one = 0;
    double all = 0;
    for (auto _ : run) {
        one = secondsFor(1);
        all = secondsFor(controllers);
    }
    run.counters["one_s"] = one;
    run.counters["parallel_s"] = all;
    run.counters["ratio"] = one > 0 && all > 0 ? all / one : -1;
}
BENCHMARK(BM_ParallelUpdates)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
