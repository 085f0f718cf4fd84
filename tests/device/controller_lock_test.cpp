// The per-controller lock across programs: refusal with the holder's name,
// release on close, file names, and what a holder's text may say.
#include "device/controller_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "device/controller_link.h"
#include "device/controller_state.h"
#include "simulated_backend.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

class Locks : public ::testing::Test {
protected:
    void SetUp() override { setenv("QVCTRL_LOCK_DIR", dir.path().c_str(), 1); }
    void TearDown() override {
        unsetenv("QVCTRL_LOCK_DIR");
        setLockOwnerName("qvctrl");
    }
    test::TempWorkDir dir;
    const std::string me = std::to_string(getpid());
};

TEST_F(Locks, ASecondHolderIsRefusedAndToldWhoHoldsIt) {
    setLockOwnerName("qvctrl-cli");
    ControllerLock first;
    ControllerLock second;
    ControllerLock other;
    ASSERT_EQ(first.acquire("/dev/hidraw3"), 0);
    EXPECT_TRUE(first.held());
    EXPECT_EQ(second.acquire("/dev/hidraw3"), EBUSY);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(second.holder(), "qvctrl-cli (process " + me + ")");
    EXPECT_EQ(other.acquire("/dev/hidraw4"), 0);  // another controller
    first.release();
    EXPECT_EQ(second.acquire("/dev/hidraw3"), 0);
    EXPECT_TRUE(second.held());
}

TEST_F(Locks, WithoutAUsableFolderNobodyIsLockedOut) {
    setenv("QVCTRL_LOCK_DIR", "/nonexistent/folder", 1);
    ControllerLock first;
    ControllerLock second;
    EXPECT_EQ(first.acquire("/dev/hidraw3"), 0);
    EXPECT_EQ(second.acquire("/dev/hidraw3"), 0);
}

TEST_F(Locks, LockFileNames) {
    EXPECT_EQ(controllerLockPath("/dev/hidraw3"), dir.path() + "/qvctrl-_dev_hidraw3.lock");
    EXPECT_EQ(controllerLockPath("../x"), dir.path() + "/qvctrl-___x.lock");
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
    EXPECT_EQ(elsewhere.acquire("simulated-link-test"), EBUSY);
    EXPECT_EQ(elsewhere.holder(), "qvctrl (process " + me + ")");
    link.closeLink();
    EXPECT_EQ(elsewhere.acquire("simulated-link-test"), 0);
}

}  // namespace
}  // namespace qv
