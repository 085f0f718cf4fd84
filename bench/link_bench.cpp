// The cost of the link itself: one report, and a whole 'R' frame of an
// 80 x 142 controller, against a backend that answers at once.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <memory>

#include "backends/recorded_backend.h"
#include "device/controller_link.h"
#include "device/controller_state.h"
#include "simulated_backend.h"
#include "device/status_commands.h"
#include "device/transfer_commands.h"

namespace {

using namespace qv;

// Answers every report immediately with a fixed reply.
class InstantBackend : public HidBackend {
public:
    // The list is replaced, not added to, so it holds exactly one interface however often the link
    // enumerates.
    bool enumerate(std::vector<HidInterfaceInfo>& interfaces) override {
        interfaces = {{"instant", 0x0547, 0x3003, kVendorUsagePage, kVendorUsage, {}}};
        return true;
    }
    std::unique_ptr<HidDevice> openPath(const std::string&) override {
        return std::make_unique<Device>();
    }
    int lastError() const override { return 0; }
    // A device of this process alone.
    std::unique_ptr<DeviceLock> lockFor(const std::string&) override { return nullptr; }

private:
    class Device : public HidDevice {
    public:
        int sendFeatureReport(const std::uint8_t*, std::size_t length) override {
            return static_cast<int>(length);
        }
        // Every reply is the byte 0x5A over the whole length, whatever was asked, so decoding
        // works on defined bytes. A status reply made of it carries no real sensor counts, which
        // BM_ReadStatus has to make good.
        int getFeatureReport(std::uint8_t* data, std::size_t length) override {
            std::memset(data, 0x5A, length);
            return static_cast<int>(length);
        }
        bool close() override { return true; }
        std::string node() const override { return std::string(); }
    };
};

// One record for all the benchmarks here, built by the lambda on the first call and never deleted.
// Its 80 x 142 counts give the frame size, so a benchmark that overwrites them must put them back.
ControllerState& benchState() {
    static ControllerState* state = [] {
        auto* s = new ControllerState();
        s->sensorCountX = 80;
        s->sensorCountY = 142;
        return s;
    }();
    return *state;
}

void BM_WriteOneReport(benchmark::State& run) {
    // Each benchmark installs its own backend on the shared link, so it measures the same thing
    // when run alone or in another order.
    ControllerLink::instance().setBackend(std::make_unique<InstantBackend>());
    ControllerState& state = benchState();
    for (auto _ : run) {
        benchmark::DoNotOptimize(writeThreshold(state));
    }
    run.SetItemsProcessed(run.iterations());
}
BENCHMARK(BM_WriteOneReport);

void BM_ReadStatus(benchmark::State& run) {
    ControllerLink::instance().setBackend(std::make_unique<InstantBackend>());
    ControllerState& state = benchState();
    for (auto _ : run) {
        benchmark::DoNotOptimize(readStatus(state));
        // readStatus decodes the 0x5A bytes into the shared record; without this reset the frame
        // benchmarks that run later could ask for a frame of another size.
        state.sensorCountX = 80;
        state.sensorCountY = 142;
    }
    // Two reports per pass: the request and its reply.
    run.SetItemsProcessed(run.iterations() * 2);
}
BENCHMARK(BM_ReadStatus);

void BM_ReadSignalFrame80x142(benchmark::State& run) {
    ControllerLink::instance().setBackend(std::make_unique<InstantBackend>());
    ControllerState& state = benchState();
    for (auto _ : run) {
        benchmark::DoNotOptimize(readFrame(state, 'R'));
    }
    // An 'R' frame carries one extra row and two extra columns: 81 x 144 = 11664 bytes, which
    // takes 183 replies of 64 bytes.
    run.SetItemsProcessed(run.iterations() * 184);  // request + 183 replies
}
BENCHMARK(BM_ReadSignalFrame80x142);

// The same frame read from the simulator (includes generating the frame).
void BM_ReadSignalFrameFromSimulator(benchmark::State& run) {
    ControllerLink::instance().setBackend(
        std::make_unique<SimulatedBackend>(std::make_shared<sim::ControllerSimulator>()));
    ControllerState& state = benchState();
    for (auto _ : run) {
        benchmark::DoNotOptimize(readFrame(state, 'R'));
    }
    run.SetItemsProcessed(run.iterations() * 184);
}
BENCHMARK(BM_ReadSignalFrameFromSimulator);

// A recording of some 10,000 reports (55 'R' frames of the simulator),
// loaded and replayed through the link: support replays a customer's session.
void BM_ReplayTenThousandReports(benchmark::State& run) {
    // The process id keeps two benchmark runs on one machine from writing the same recording.
    const std::string path = "/tmp/qvctrl-bench-" + std::to_string(::getpid()) + ".rec";
    constexpr int kFrames = 55;  // 184 reports each
    {
        std::FILE* file = std::fopen(path.c_str(), "w");
        ControllerLink::instance().setBackend(std::make_unique<RecordingBackend>(
            std::make_unique<SimulatedBackend>(std::make_shared<sim::ControllerSimulator>()), file));
        for (int frame = 0; frame < kFrames; ++frame) {
            readFrame(benchState(), 'R');
        }
        // Takes the recording backend off the link before the loop loads the same path.
        ControllerLink::instance().setBackend(nullptr);
    }
    for (auto _ : run) {
        std::string problem;
        // Loading is timed with the replay, and a fresh backend lets each pass start again at the
        // first recorded report.
        ControllerLink::instance().setBackend(ReplayBackend::load(path, false, problem));
        for (int frame = 0; frame < kFrames; ++frame) {
            if (readFrame(benchState(), 'R') != 1) {
                run.SkipWithError("the replay left the recording");
            }
        }
    }
    ControllerLink::instance().setBackend(nullptr);
    std::remove(path.c_str());
    run.SetItemsProcessed(run.iterations() * kFrames * 184);
}
BENCHMARK(BM_ReplayTenThousandReports)->Unit(benchmark::kMillisecond);

}  // namespace
