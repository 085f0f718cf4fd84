// The loader gap over the real HID path: between an update's switch and its
// lock on the loader, another program of ours leaves the new loader alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "controller_simulator.h"
#include "device/protocol.h"
#include "simulator_profiles.h"
#include "support/child_process.h"
#include "support/firmware_image.h"
#include "support/hidraw_testbed.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using test::HidrawTestbed;

// Two programs, one an update: between the update's switch and its lock on
// the loader, a second program started without --device leaves the new
// loader alone (it is no "first controller" yet) instead of taking it; the
// update writes and finishes its own controller undisturbed.
TEST(HidrawLoaderGap, ASecondProgramLeavesAnUpdatesNewLoaderAlone) {
    test::TempWorkDir dir;
    dir.writeFile("mine.hex", test::imageText(3, 4, 8000));
    dir.writeFile("other.hex", test::imageText(9, 9, 8000));
    const std::vector<std::string> environment = {"QVCTRL_DEVICE=hid"};
    const struct {
        const char* name;
        std::vector<std::string> second;
    } cases[] = {
        {"another update", {"update", "--image", "other.hex"}},
        {"a status read", {"status"}},
    };
    for (const auto& c : cases) {
        HidrawTestbed rows;
        auto controller = std::make_shared<sim::ControllerSimulator>(*sim::findSimulatorProfile("qvb-r2"));
        controller->setLoaderDelay(std::chrono::milliseconds(0));
        rows.add(controller);
        test::ChildProcess update(QVCTRL_CLI_EXECUTABLE,
                                  {"update", "--image", "mine.hex", "--image-version", "3.4"}, environment);
        ASSERT_TRUE(update.waitForError("switching to the loader")) << c.name;
        for (int tick = 0; tick < 3000 && !controller->inLoader(); ++tick) usleep(10 * 1000);
        ASSERT_TRUE(controller->inLoader()) << c.name;
        // The kernel makes the loader's node; the second program starts now,
        // while the update is about to take that node, and ends before the
        // bed moves on.
        rows.sync();
        const std::string loaderNode = rows.nodeOf("sim:qvb-r2:loader");
        ASSERT_FALSE(loaderNode.empty()) << c.name;
        const test::ChildOutcome second = test::ChildProcess(QVCTRL_CLI_EXECUTABLE, c.second, environment).finish();
        std::atomic<bool> ended{false};
        std::thread kernel([&] {
            for (int tick = 0; tick < 3000 && !ended; ++tick) {
                rows.sync();
                usleep(10 * 1000);
            }
        });
        const test::ChildOutcome first = update.finish();
        ended = true;
        kernel.join();
        EXPECT_EQ(second.code, cli::kPermissionDenied) << c.name << ": " << second.err;
        EXPECT_NE(second.err.find("a controller came up in its loader moments ago (" + loaderNode + ")"),
                  std::string::npos)
            << c.name << ": " << second.err;
        EXPECT_EQ(first.code, cli::kOk) << c.name << ": " << first.err;
        // The controller runs the first program's image, and nothing else
        // spoke to its loader: one block write began, for that image.
        EXPECT_FALSE(controller->inLoader()) << c.name;
        EXPECT_EQ(controller->userVersionMajor(), 3) << c.name;
        EXPECT_EQ(controller->userVersionMinor(), 4) << c.name;
        int blockWrites = 0;
        for (const sim::ReportRecord& record : controller->log()) {
            blockWrites += record.toDevice && record.bytes[1] == kBeginBlockWrite ? 1 : 0;
        }
        EXPECT_EQ(blockWrites, 1) << c.name;
    }
}

}  // namespace
}  // namespace qv
