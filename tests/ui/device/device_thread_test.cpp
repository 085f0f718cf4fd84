// The device thread: order of steps and apply steps, the threads they run
// on, results for windows that are gone, borrowing the record, and the end.
#include "ui/device/device_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QEventLoop>
#include <memory>
#include <vector>

#include "device/controller_state.h"

namespace qv {
namespace {

TEST(DeviceThreadTest, StepsRunInOrderOffTheGuiThreadAndApplyOnIt) {
    auto record = std::make_unique<ControllerState>();
    DeviceThread device(*record);
    QObject receiver;
    std::vector<int> stepsSeen;  // written on the device thread only
    std::vector<int> applied;
    std::vector<bool> stepOnGuiThread;
    std::vector<bool> applyOnGuiThread;
    QSignalSpy spy(&device, &DeviceThread::applied);
    for (int k = 0; k < 5; ++k) {
        device.post(
            &receiver,
            [&, k](ControllerState& s) {
                stepsSeen.push_back(k);
                stepOnGuiThread.push_back(QThread::currentThread() == qApp->thread());
                s.threshold = k;  // the record the thread was given
                return k * 10;
            },
            [&](int result) {
                applied.push_back(result);
                applyOnGuiThread.push_back(QThread::currentThread() == qApp->thread());
            });
    }
    // Nothing is applied before the event loop or settle() runs the apply steps.
    EXPECT_TRUE(applied.empty());
    ASSERT_TRUE(spy.wait(20000));
    device.settle();
    EXPECT_EQ(stepsSeen, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(applied, (std::vector<int>{0, 10, 20, 30, 40}));
    EXPECT_EQ(stepOnGuiThread, std::vector<bool>(5, false));
    EXPECT_EQ(applyOnGuiThread, std::vector<bool>(5, true));
    EXPECT_EQ(record->threshold, 4);
    EXPECT_FALSE(device.busy());
}

// An apply that opens a nested event loop (a message box) sees the results
// queued before a later one go first: the queue keeps its order across nesting.
TEST(DeviceThreadTest, ANestedEventLoopInAnApplyKeepsTheOrderOfResults) {
    auto record = std::make_unique<ControllerState>();
    DeviceThread device(*record);
    QObject receiver;
    std::vector<char> applied;
    bool laterApplied = false;
    const auto step = [](ControllerState&) { return 0; };
    device.post(&receiver, step, [&](int) {
        applied.push_back('A');
        // What a box raised here would do: a result posted now, and an event
        // loop that runs until it has come.
        device.post(&receiver, step, [&](int) {
            applied.push_back('C');
            laterApplied = true;
        });
        QEventLoop nested;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (laterApplied) nested.quit();
        });
        poll.start(1);
        QTimer::singleShot(20000, &nested, &QEventLoop::quit);
        nested.exec();
    });
    device.post(&receiver, step, [&](int) { applied.push_back('B'); });
    // Both results are queued before the GUI thread looks at them.
    while (device.busy()) {
        QThread::msleep(1);
    }
    QCoreApplication::processEvents();
    device.settle();
    EXPECT_EQ(applied, (std::vector<char>{'A', 'B', 'C'}));
}

TEST(DeviceThreadTest, AResultForAWindowThatIsGoneIsDropped) {
    auto record = std::make_unique<ControllerState>();
    DeviceThread device(*record);
    auto receiver = std::make_unique<QObject>();
    bool stepRan = false;
    bool applied = false;
    {
        DeviceThread::Borrow hold;  // the step cannot start yet
        device.post(
            receiver.get(),
            [&](ControllerState&) {
                stepRan = true;
                return 1;
            },
            [&](int) { applied = true; });
        receiver.reset();
    }
    device.settle();
    EXPECT_TRUE(stepRan);  // a write posted by a closing window still goes out
    EXPECT_FALSE(applied);
}

TEST(DeviceThreadTest, ABorrowedRecordHoldsOffEveryStep) {
    auto record = std::make_unique<ControllerState>();
    DeviceThread device(*record);
    int runs = 0;
    {
        DeviceThread::Borrow hold;
        device.post([&](ControllerState&) { ++runs; });
        device.post([&](ControllerState&) { ++runs; });
        // The steps need the record: while it is borrowed they wait, however long.
        EXPECT_TRUE(device.busy());
        EXPECT_EQ(runs, 0);
    }
    device.settle();
    EXPECT_EQ(runs, 2);
}

TEST(DeviceThreadTest, TheEndRunsTheStepsStillQueued) {
    auto record = std::make_unique<ControllerState>();
    QObject receiver;
    std::vector<int> ran;
    bool applied = false;
    auto device = std::make_unique<DeviceThread>(*record);
    {
        DeviceThread::Borrow hold;  // none can run before all three are posted
        for (int k = 0; k < 3; ++k) {
            device->post(
                &receiver,
                [&, k](ControllerState&) {
                    ran.push_back(k);
                    return k;
                },
                [&](int) { applied = true; });
        }
    }
    device.reset();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    QCoreApplication::processEvents();
    EXPECT_FALSE(applied);  // the thread that would hand them over is gone
}

}  // namespace
}  // namespace qv
