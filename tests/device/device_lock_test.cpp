// A controller belongs to one program at a time: the lock on the device
// itself (flock on the node, a named kernel object on Windows), the holder
// as the system names it, and the link that takes it, lends it between the
// window's steps and keeps it through a reconnect.
#include "device/device_lock.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/controller_link.h"
#include "device/controller_state.h"
#include "device/platform_error.h"
#include "support/environment.h"
#include "support/fake_hid_backend.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

using Result = DeviceLock::Result;

class DeviceLocks : public ::testing::Test {
protected:
    test::TempWorkDir dir;
    const std::string me = "(process " + std::to_string(test::processId()) + ")";
    const std::string node = test::lockFileFor(dir.path(), "/dev/hidraw4");
};

TEST_F(DeviceLocks, ASecondHolderIsRefusedAndToldWhoHoldsIt) {
    const std::unique_ptr<DeviceLock> first = systemDeviceLock(node);
    const std::unique_ptr<DeviceLock> second = systemDeviceLock(node);
    ASSERT_EQ(first->take(), Result::Taken);
    EXPECT_EQ(first->take(), Result::Taken);  // again: still this one's
    EXPECT_EQ(second->take(), Result::Busy);
    EXPECT_FALSE(second->held());
    // The system's name of this program: the test binary, this process.
    EXPECT_EQ(second->holder().rfind("qvcore_tests", 0), 0u) << second->holder();
    EXPECT_NE(second->holder().find(me), std::string::npos) << second->holder();
    EXPECT_EQ(systemDeviceLock(test::lockFileFor(dir.path(), "/dev/hidraw5"))->take(), Result::Taken)
        << "another device is another lock";
    first->give();
    EXPECT_FALSE(first->held());
    EXPECT_EQ(second->take(), Result::Taken);
}

#ifndef _WIN32
// Another process holds the node: it is named by its own process id, and
// the system frees the lock when that process dies, however it dies.
TEST_F(DeviceLocks, AnotherProcessHoldsItUntilItEnds) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        std::unique_ptr<DeviceLock> lock = systemDeviceLock(node);
        if (lock->take() == Result::Taken && write(ready[1], "h", 1) == 1) {
            pause();
        }
        _exit(1);
    }
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    const std::unique_ptr<DeviceLock> lock = systemDeviceLock(node);
    EXPECT_EQ(lock->take(), Result::Busy);
    EXPECT_NE(lock->holder().find("(process " + std::to_string(child) + ")"), std::string::npos) << lock->holder();
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(lock->take(), Result::Taken);
    close(ready[0]);
    close(ready[1]);
}

// A lock that cannot be taken is a failure with its reason, never a pass.
TEST_F(DeviceLocks, ALockThatCannotBeTakenIsAFailure) {
    const std::string loop = dir.path() + "/loop";
    std::filesystem::create_symlink(loop, loop);
    const struct {
        const char* name;
        std::string path;
        int error;
    } cases[] = {
        {"a node that went", dir.path() + "/gone", ENOENT},
        {"a path that loops", loop, ELOOP},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<DeviceLock> lock = systemDeviceLock(c.path);
        EXPECT_EQ(lock->take(), Result::Failed) << c.name;
        EXPECT_EQ(lock->error(), c.error) << c.name;
        EXPECT_FALSE(lock->held()) << c.name;
        EXPECT_NE(lock->problem().find(c.path), std::string::npos) << c.name << ": " << lock->problem();
    }
}
#endif

// A lock whose answers are given in turn, then Taken.
class ScriptedLock : public DeviceLock {
public:
    struct Answer {
        Result result;
        int error;
        const char* holder;
    };
    explicit ScriptedLock(std::vector<Answer> answers) : answers_(std::move(answers)) {}
    Result take() override {
        holder_.clear();
        problem_.clear();
        error_ = 0;
        if (next_ == answers_.size()) return Result::Taken;
        const Answer a = answers_[next_++];
        error_ = a.error;
        (a.result == Result::Busy ? holder_ : problem_) = a.holder;
        return a.result;
    }
    void give() override {}
    bool held() const override { return false; }
    bool onCurrentNode() const override { return false; }
    std::size_t tries() const { return next_; }

private:
    std::vector<Answer> answers_;
    std::size_t next_ = 0;
};

// Waiting out a holder: what the wait ends in, and who is named. A device
// that goes while another program holds it (it switched to its loader and
// back) was that program's, not "no controller".
TEST(TakeWaiting, WhatAWaitEndsIn) {
    const std::string holder = "qvctrl-cli (process 7)";
    const int busy = deviceBusyError();
    const int gone = 2;  // ENOENT here, ERROR_FILE_NOT_FOUND on Windows
    const struct {
        const char* name;
        std::vector<ScriptedLock::Answer> answers;
        std::chrono::milliseconds wait;
        Result result;
        std::string holder;
        int error;
    } cases[] = {
        {"free at once", {}, std::chrono::milliseconds(500), Result::Taken, "", 0},
        {"free after two tries", {{Result::Busy, busy, holder.c_str()}, {Result::Busy, busy, holder.c_str()}},
         std::chrono::milliseconds(5000), Result::Taken, "", 0},
        {"held, no wait", {{Result::Busy, busy, holder.c_str()}}, std::chrono::milliseconds(0), Result::Busy, holder,
         busy},
        {"gone at once", {{Result::Failed, gone, "gone"}}, std::chrono::milliseconds(500), Result::Failed, "", gone},
        {"gone while held",
         {{Result::Busy, busy, holder.c_str()}, {Result::Failed, gone, "gone"}},
         std::chrono::milliseconds(5000), Result::Busy, holder, busy},
    };
    for (const auto& c : cases) {
        ScriptedLock lock(c.answers);
        EXPECT_EQ(takeWaiting(lock, c.wait), c.result) << c.name;
        EXPECT_EQ(lock.holder(), c.holder) << c.name;
        EXPECT_EQ(lock.error(), c.error) << c.name;
        if (c.result == Result::Busy) {
            EXPECT_TRUE(lock.problem().empty()) << c.name;
        }
    }
}

// The link over devices that other programs can reach: two controllers,
// each with its own lock.
class LockedLink : public DeviceLocks {
protected:
    LockedLink() : bus(std::make_shared<test::FakeBus>()), state(std::make_unique<ControllerState>()) {
        first.location = "usb:1-1";
        second.location = "usb:1-2";
        bus->interfaces = {first, second};
        bus->lockFolder = dir.path();
        for (const HidInterfaceInfo& info : bus->interfaces) {
            test::lockFileFor(dir.path(), info.path);  // its node
        }
        link = std::make_unique<ControllerLink>(std::make_unique<test::FakeHidBackend>(bus));
    }
    std::unique_ptr<DeviceLock> lockOf(const HidInterfaceInfo& info) {
        return systemDeviceLock(test::lockFileFor(dir.path(), info.path));
    }
    HidInterfaceInfo first = test::interfaceInfo("/dev/hidraw1", 0x0547, 0x3003);
    HidInterfaceInfo second = test::interfaceInfo("/dev/hidraw2", 0x1101, 0x0010);
    std::shared_ptr<test::FakeBus> bus;
    std::unique_ptr<ControllerState> state;
    std::unique_ptr<ControllerLink> link;
};

TEST_F(LockedLink, TheLinkHoldsTheLockWhileOpen) {
    const std::unique_ptr<DeviceLock> other = lockOf(first);
    ASSERT_TRUE(link->openLink(*state));
    EXPECT_TRUE(link->holdsLock());
    EXPECT_EQ(other->take(), Result::Busy);
    EXPECT_NE(other->holder().find(me), std::string::npos);
    link->closeLink();
    EXPECT_EQ(other->take(), Result::Taken);
}

// A held first controller is never passed over for the next one: a
// command meant for it must not reach another.
TEST_F(LockedLink, AHeldControllerIsNeverPassedOver) {
    const std::unique_ptr<DeviceLock> other = lockOf(first);
    ASSERT_EQ(other->take(), Result::Taken);
    const struct {
        const char* name;
        std::string wanted;
        std::string opened;
    } cases[] = {
        {"the first, held", "", ""},
        {"the first by its path, held", "/dev/hidraw1", ""},
        {"the first by its place, held", "usb:1-1", ""},
        {"the second, asked for by its place", "usb:1-2", "/dev/hidraw2"},
    };
    for (const auto& c : cases) {
        link->setWantedDevice(c.wanted);
        link->closeLink();
        bus->openedPaths.clear();
        EXPECT_EQ(link->openLink(*state), !c.opened.empty()) << c.name;
        EXPECT_EQ(bus->openedPaths.empty() ? std::string() : bus->openedPaths.front(), c.opened) << c.name;
        if (c.opened.empty()) {
            EXPECT_EQ(link->lastDiscovery().openFailure, OpenErrorKind::Busy) << c.name;
            EXPECT_EQ(link->lastDiscovery().path, "/dev/hidraw1") << c.name;
            EXPECT_NE(link->lastDiscovery().holder.find(me), std::string::npos) << c.name;
        }
    }
}

#ifndef _WIN32
// A lock that fails for another reason than a holder stops discovery too,
// and says why; a node that went is a failed open, and stops it as well.
TEST_F(LockedLink, ALockThatCannotBeTakenStopsDiscovery) {
    const std::string firstLock = test::lockFileFor(dir.path(), first.path);
    std::filesystem::remove(firstLock);
    std::filesystem::create_symlink(firstLock, firstLock);
    EXPECT_FALSE(link->openLink(*state));
    EXPECT_TRUE(bus->openedPaths.empty());
    EXPECT_NE(link->lastDiscovery().lockProblem.find(firstLock), std::string::npos)
        << link->lastDiscovery().lockProblem;

    std::filesystem::remove(firstLock);  // the node itself went
    bus->lockFolder = dir.path() + "/elsewhere";
    std::filesystem::create_directory(bus->lockFolder);
    test::lockFileFor(bus->lockFolder, second.path);
    bus->openedPaths.clear();
    EXPECT_FALSE(link->openLink(*state));
    EXPECT_TRUE(bus->openedPaths.empty());
    EXPECT_TRUE(link->lastDiscovery().lockProblem.empty());
    EXPECT_EQ(link->lastDiscovery().openFailure, OpenErrorKind::Other);
    EXPECT_EQ(link->lastDiscovery().path, "/dev/hidraw1");
}
#endif

// The window lends its controller between its steps: another program gets
// it then, never during a step, nor while the window keeps it; a step that
// finds it taken rediscovers and names the holder.
TEST_F(LockedLink, TheWindowLendsItsControllerBetweenSteps) {
    link->setLendBetweenSteps(true);
    const std::unique_ptr<DeviceLock> other = lockOf(first);
    {
        ControllerLink::Step step(*link);
        ASSERT_TRUE(link->openLink(*state));
        EXPECT_EQ(other->take(), Result::Busy);  // during a step
    }
    EXPECT_EQ(other->take(), Result::Taken);  // lent between steps
    other->give();
    {
        ControllerLink::Step step(*link);
        EXPECT_TRUE(link->isOpen());  // the lock came back to the open link
        link->keepLockBetweenSteps(true);
    }
    EXPECT_EQ(other->take(), Result::Busy);  // kept
    {
        ControllerLink::Step step(*link);
        link->keepLockBetweenSteps(false);
    }
    ASSERT_EQ(other->take(), Result::Taken);  // lent again, and now held elsewhere
    {
        ControllerLink::Step step(*link);
        EXPECT_FALSE(link->isOpen());  // taken: the step rediscovers
        EXPECT_FALSE(link->openLink(*state));
        EXPECT_EQ(link->lastDiscovery().openFailure, OpenErrorKind::Busy);
        EXPECT_NE(link->lastDiscovery().holder.find(me), std::string::npos);
    }
}

// A calibration or the test scan keeps the controller: a failed transfer in
// the middle closes the link, but no other program gets in before the next
// command opens it again under the same lock.
TEST_F(LockedLink, AKeptLockSurvivesAReconnect) {
    link->setLendBetweenSteps(true);
    const std::unique_ptr<DeviceLock> other = lockOf(first);
    {
        ControllerLink::Step step(*link);
        ASSERT_TRUE(link->openLink(*state));
        link->keepLockBetweenSteps(true);
    }
    {
        ControllerLink::Step step(*link);
        bus->failExchangeAt = static_cast<int>(bus->exchanges.size());
        link->beginRequest(0x50);
        EXPECT_FALSE(link->sendReport(true));
        EXPECT_FALSE(link->isOpen());
        EXPECT_EQ(other->take(), Result::Busy) << "lent in the middle of a kept operation";
    }
    EXPECT_EQ(other->take(), Result::Busy);
    {
        ControllerLink::Step step(*link);
        EXPECT_TRUE(link->openLink(*state));
        EXPECT_TRUE(link->keepsLockBetweenSteps());
        link->keepLockBetweenSteps(false);
    }
    EXPECT_EQ(other->take(), Result::Taken);

    // Kept while closed, then given up: nothing is held any more.
    other->give();
    {
        ControllerLink::Step step(*link);
        ASSERT_TRUE(link->openLink(*state));
        link->keepLockBetweenSteps(true);
        link->closeLink();
        EXPECT_EQ(other->take(), Result::Busy);
        link->keepLockBetweenSteps(false);
        EXPECT_EQ(other->take(), Result::Taken);
    }
}

#ifndef _WIN32
// A lock is on the node it opened: a new node under the same name (a
// replug) is not what it holds.
TEST_F(DeviceLocks, ALockIsOnTheNodeItTookNotOnItsName) {
    const std::unique_ptr<DeviceLock> lock = systemDeviceLock(node);
    EXPECT_FALSE(lock->onCurrentNode()) << "not taken";
    ASSERT_EQ(lock->take(), Result::Taken);
    EXPECT_TRUE(lock->onCurrentNode());
    std::filesystem::remove(node);
    EXPECT_FALSE(lock->onCurrentNode()) << "the node went";
    test::lockFileFor(dir.path(), "/dev/hidraw4");
    EXPECT_FALSE(lock->onCurrentNode()) << "another node under the same name";
    EXPECT_EQ(systemDeviceLock(node)->take(), Result::Taken) << "nobody holds the new node";
}

// A kept lock across a reconnect is kept only on the node it locked, in
// the place it was: otherwise it is taken again before anything is sent,
// and another holder of the new node refuses the link.
TEST_F(LockedLink, AKeptLockIsTrustedOnlyOnItsOwnNode) {
    const struct {
        const char* name;
        bool newNode;      // the node was replaced (a replug under the same name)
        bool elsewhere;    // the same name now stands for a device in another place
        bool heldBetween;  // another program holds what the name stands for now
        bool opens;
    } cases[] = {
        {"the same node", false, false, false, true},
        {"a new node, free", true, false, false, true},
        {"a new node, held by another program", true, false, true, false},
        {"the same name in another place, held there", false, true, true, false},
    };
    for (const auto& c : cases) {
        bus->lockFolder = dir.path();
        bus->interfaces = {first, second};
        link->closeLink();
        ASSERT_TRUE(link->openLink(*state)) << c.name;
        link->keepLockBetweenSteps(true);
        bus->failExchangeAt = static_cast<int>(bus->exchanges.size());
        link->beginRequest(0x50);
        EXPECT_FALSE(link->sendReport(true)) << c.name;
        ASSERT_FALSE(link->isOpen()) << c.name;
        if (c.newNode) {
            std::filesystem::remove(test::lockFileFor(dir.path(), first.path));
            test::lockFileFor(dir.path(), first.path);
        }
        if (c.elsewhere) {
            bus->lockFolder = dir.path() + "/port2";
            std::filesystem::create_directories(bus->lockFolder);
            bus->interfaces[0].location = "usb:1-3";
        }
        const std::unique_ptr<DeviceLock> other =
            systemDeviceLock(test::lockFileFor(bus->lockFolder, first.path));
        EXPECT_EQ(other->take() == Result::Taken, c.newNode || c.elsewhere) << c.name << ": the kept lock is on it";
        if (!c.heldBetween) {
            other->give();
        }
        const std::size_t sentBefore = bus->sent().size();
        EXPECT_EQ(link->openLink(*state), c.opens) << c.name;
        if (c.opens) {
            EXPECT_EQ(systemDeviceLock(test::lockFileFor(bus->lockFolder, first.path))->take(), Result::Busy)
                << c.name << ": the link holds what it opened";
        } else {
            EXPECT_EQ(link->lastDiscovery().openFailure, OpenErrorKind::Busy) << c.name;
            EXPECT_NE(link->lastDiscovery().holder.find(me), std::string::npos) << c.name;
            EXPECT_EQ(bus->sent().size(), sentBefore) << c.name << ": something was sent";
        }
        link->keepLockBetweenSteps(false);
        link->closeLink();
    }
}
#endif

}  // namespace
}  // namespace qv
