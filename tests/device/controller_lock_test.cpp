// The per-controller lock across programs: refusal with the holder's name,
// release on close, file names, and what a holder's text may say.
#include "device/controller_lock.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "device/controller_link.h"
#include "device/controller_state.h"
#include "simulated_backend.h"
#include "simulator_profiles.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

class Locks : public ::testing::Test {
protected:
    void SetUp() override { test::setEnv("QVCTRL_LOCK_DIR", dir.path().c_str()); }
    void TearDown() override {
        test::unsetEnv("QVCTRL_LOCK_DIR");
        setLockOwnerName("qvctrl");
    }
    test::TempWorkDir dir;
    const std::string me = std::to_string(test::processId());
};

TEST_F(Locks, ASecondHolderIsRefusedAndToldWhoHoldsIt) {
    setLockOwnerName("qvctrl-cli");
    ControllerLock first;
    ControllerLock second;
    ControllerLock other;
    ASSERT_EQ(first.acquire("/dev/hidraw3"), 0);
    EXPECT_TRUE(first.held());
    EXPECT_EQ(second.acquire("/dev/hidraw3"), lockBusyError());
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.holder(), "qvctrl-cli (process " + me + ")");
    EXPECT_EQ(other.acquire("/dev/hidraw4"), 0);  // another controller
    first.release();
    EXPECT_EQ(second.acquire("/dev/hidraw3"), 0);
    EXPECT_TRUE(second.held());
}

TEST_F(Locks, WithoutAUsableFolderNobodyIsLockedOut) {
    test::setEnv("QVCTRL_LOCK_DIR", "/nonexistent/folder");
    ControllerLock first;
    ControllerLock second;
    EXPECT_EQ(first.acquire("/dev/hidraw3"), 0);
    EXPECT_EQ(second.acquire("/dev/hidraw3"), 0);
}

TEST_F(Locks, LockFileNames) {
    const auto inDir = [this](const char* name) { return (std::filesystem::path(dir.path()) / name).string(); };
    EXPECT_EQ(controllerLockPath("/dev/hidraw3"), inDir("qvctrl-_dev_hidraw3.lock"));
    EXPECT_EQ(controllerLockPath("../x"), inDir("qvctrl-___x.lock"));
    const std::string longA(300, 'a');
    const std::string longB = longA + "b";
    const std::string pathA = controllerLockPath(longA);
    EXPECT_LT(pathA.size() - dir.path().size(), 160u);
    EXPECT_NE(pathA, controllerLockPath(longB));
}

TEST(LockHolder, WhatAHoldersTextMaySay) {
    const struct {
        std::string text;
        std::string said;
    } cases[] = {
        {"qvctrl-cli 1234\n", "qvctrl-cli (process 1234)"},
        {"qvctrl 7", "qvctrl (process 7)"},
        {"", "another program"},
        {"qvctrl-cli", "another program"},
        {"qvctrl-cli 12a4\n", "another program"},
        {"qvctrl-cli 12345678901\n", "another program"},
        {std::string("qv\x1b[2Jctrl 12\n"), "another program"},
        {" 12\n", "another program"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describeLockHolder(c.text), c.said) << c.text;
    }
}

// The link holds the lock exactly while it is open.
TEST_F(Locks, TheLinkHoldsTheLockWhileOpen) {
    auto simulator = std::make_shared<sim::ControllerSimulator>();
    auto backend = std::make_unique<SimulatedBackend>(simulator);
    backend->setLockName("link-test");
    ControllerLink link(std::move(backend));
    auto state = std::make_unique<ControllerState>();
    setLockOwnerName("qvctrl-cli");
    ControllerLock elsewhere;
    ASSERT_EQ(elsewhere.acquire("simulated-link-test"), 0);

    EXPECT_FALSE(link.openLink(*state));
    EXPECT_EQ(link.lastDiscovery().openFailure, OpenErrorKind::Busy);
    EXPECT_EQ(link.lastDiscovery().holder, "qvctrl-cli (process " + me + ")");

    elsewhere.release();
    setLockOwnerName("qvctrl");
    ASSERT_TRUE(link.openLink(*state));
    EXPECT_EQ(elsewhere.acquire("simulated-link-test"), lockBusyError());
    EXPECT_EQ(elsewhere.holder(), "qvctrl (process " + me + ")");
    link.closeLink();
    EXPECT_EQ(elsewhere.acquire("simulated-link-test"), 0);
}

// The window's link lends its controller between its steps: another program
// gets it then, never during a step, nor while the window keeps it (a
// calibration, the test scan); a step that finds it taken rediscovers and
// names the holder; closing the link ends the keeping.
TEST_F(Locks, TheWindowLendsItsControllerBetweenSteps) {
    auto backend = std::make_unique<SimulatedBackend>(std::make_shared<sim::ControllerSimulator>());
    backend->setLockName("lend-test");
    ControllerLink link(std::move(backend));
    link.setLendBetweenSteps(true);
    auto state = std::make_unique<ControllerState>();
    setLockOwnerName("qvctrl");
    ControllerLock other;
    const std::string name = "simulated-lend-test";
    {
        ControllerLink::Step step(link);
        ASSERT_TRUE(link.openLink(*state));
        EXPECT_EQ(other.acquire(name), lockBusyError());  // during a step
    }
    EXPECT_EQ(other.acquire(name), 0);  // lent between steps
    other.release();
    {
        ControllerLink::Step step(link);
        EXPECT_TRUE(link.isOpen());  // the lock came back to the open link
        link.keepLockBetweenSteps(true);
    }
    EXPECT_EQ(other.acquire(name), lockBusyError());  // kept
    EXPECT_EQ(other.holder(), "qvctrl (process " + me + ")");
    {
        ControllerLink::Step step(link);
        link.keepLockBetweenSteps(false);
    }
    ASSERT_EQ(other.acquire(name), 0);  // lent again, and now held elsewhere
    {
        ControllerLink::Step step(link);
        EXPECT_FALSE(link.isOpen());  // taken: the step rediscovers
        EXPECT_FALSE(link.openLink(*state));
        EXPECT_EQ(link.lastDiscovery().openFailure, OpenErrorKind::Busy);
        EXPECT_EQ(link.lastDiscovery().holder, "qvctrl (process " + me + ")");
    }
    other.release();
    {
        ControllerLink::Step step(link);
        ASSERT_TRUE(link.openLink(*state));
        link.keepLockBetweenSteps(true);
    }
    link.closeLink();
    EXPECT_FALSE(link.keepsLockBetweenSteps());
    EXPECT_EQ(other.acquire(name), 0);
}

// Another program updates firmware: its controller has gone to its loader
// and comes back under another path, which no device lock covers yet.
// Loaders are left to that program; controllers running their firmware are not.
TEST_F(Locks, LoadersAreLeftAloneWhileAnotherProgramUpdates) {
#ifdef _WIN32
    GTEST_SKIP() << "another program is played by a forked child holding a POSIX file lock";
#else
    const std::string updateLock = controllerLockPath("firmware-update");
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const pid_t child = fork();
    if (child == 0) {
        // What an updating program holds, in plain system calls.
        const int fd = open(updateLock.c_str(), O_RDWR | O_CREAT, 0666);
        char go = 0;
        if (fd >= 0 && flock(fd, LOCK_SH) == 0 && write(fromChild[1], "h", 1) == 1) {
            (void)!read(toChild[0], &go, 1);
        }
        _exit(0);
    }
    char held = 0;
    ASSERT_EQ(read(fromChild[0], &held, 1), 1);

    const auto opens = [](const char* profile) {
        auto backend = std::make_unique<SimulatedBackend>(
            std::make_shared<sim::ControllerSimulator>(*sim::findSimulatorProfile(profile)));
        backend->setLockName(std::string("update-test-") + profile);
        ControllerLink link(std::move(backend));
        auto state = std::make_unique<ControllerState>();
        const bool opened = link.openLink(*state);
        return std::make_pair(opened, link.lastDiscovery());
    };
    EXPECT_TRUE(anotherProgramUpdatesFirmware());
    for (const char* loader : {"loader", "old-loader"}) {
        const auto [opened, discovery] = opens(loader);
        EXPECT_FALSE(opened) << loader;
        EXPECT_EQ(discovery.openFailure, OpenErrorKind::Busy) << loader;
        EXPECT_EQ(discovery.holder, "a firmware update in another program") << loader;
    }
    EXPECT_TRUE(opens("qvb-r3").first);
    {
        // This program's own update looks for its loader.
        const FirmwareUpdateLock own;
        EXPECT_FALSE(anotherProgramUpdatesFirmware());
        EXPECT_TRUE(opens("loader").first);
    }

    ASSERT_EQ(write(toChild[1], "g", 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_FALSE(anotherProgramUpdatesFirmware());
    EXPECT_TRUE(opens("loader").first);
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
#endif
}

}  // namespace
}  // namespace qv
