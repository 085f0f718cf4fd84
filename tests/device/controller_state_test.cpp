/*
 * Pins down the contract of the controller state record: its starting values, its fixed buffer
 * sizes, the names and family derived from its identity texts, and the calibration area under each
 * screen rotation. Most tests build their own record and compare fields after one call. Desktop
 * geometry and the startup file act on state shared by the whole process, so the tests that change
 * them run in a child process and report through its exit code.
 */
#include "device/controller_state.h"

#include <gtest/gtest.h>

#include <memory>

#include "config/config_file.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// On the heap because the record embeds its buffers; the firmware text alone takes 491520 bytes, a
// heavy load for a test's stack.
std::unique_ptr<ControllerState> freshState() { return std::make_unique<ControllerState>(); }

// Top starts at 4095 and bottom at 0, so the default area runs opposite to a drawn rectangle,
// whose top is the smaller value.
TEST(ControllerState, DefaultsAfterCreation) {
    auto s = freshState();
    EXPECT_EQ(s->threshold, 30);
    EXPECT_EQ(s->calibrateLeft, 0);
    EXPECT_EQ(s->calibrateRight, 4095);
    EXPECT_EQ(s->calibrateTop, 4095);
    EXPECT_EQ(s->calibrateBottom, 0);
    EXPECT_FALSE(s->present);
    EXPECT_EQ(s->deviceKind, 0);
    EXPECT_EQ(s->updateState.load(), 0);
    EXPECT_EQ(s->touchCount, 0);
    EXPECT_EQ(s->foilLayout, 0);
    EXPECT_TRUE(s->productLine.empty());
    EXPECT_TRUE(s->productRelease.empty());
    EXPECT_TRUE(s->customerName.empty());
    // ASSERT stops at the first nonzero byte; EXPECT could print a failure for each of 60064.
    for (std::uint8_t byte : s->frame) {
        ASSERT_EQ(byte, 0);
    }
    for (int point : s->calibratePoints) {
        EXPECT_EQ(point, 0);
    }
    EXPECT_EQ(s->userImage.textLength, 0);
    EXPECT_EQ(s->coreImage.imageLength, 0);
}

TEST(ControllerState, BuffersHaveTheirFixedSizes) {
    // Only named inside sizeof, which doesn't evaluate its operand, so the null pointer is never
    // followed.
    ControllerState* s = nullptr;
    EXPECT_EQ(sizeof s->frame, 60064u);
    EXPECT_EQ(sizeof s->touchPoints / sizeof s->touchPoints[0], 30u);
    EXPECT_EQ(sizeof s->infoReport, 64u);
    EXPECT_EQ(sizeof s->userImage.text, 491520u);
    // A block of the maximum length placed at the image offset ends exactly at the end of the text
    // buffer, so changing one of these constants means changing another.
    EXPECT_EQ(FirmwareImageSlot::kImageOffset + kMaxBlockLength, FirmwareImageSlot::kTextCapacity);
    static_assert(sizeof(std::atomic<std::int32_t>) == 4, "updateState is one 32-bit value");
    EXPECT_TRUE(std::atomic<std::int32_t>::is_always_lock_free);
}

// Records take the desktop size handed in before their creation.
TEST(ControllerState, ScreenSizeComesFromTheDesktopGeometry) {
    // The geometry outlives the record, so it is set in a child process; here it would break later
    // tests that expect 4095. Edges are inclusive: -1920 to 1279 gives 1279 + 1920 + 1 = 3200, and
    // 0 to 1023 gives 1024. The earlier record keeps its 4095.
    EXPECT_EXIT(
        {
            auto before = freshState();
            ControllerState::setDesktopGeometry(-1920, 0, 1279, 1023);
            auto after = freshState();
            const bool ok = before->screenWidth == 4095 && before->screenHeight == 4095 &&
                            after->screenWidth == 3200 && after->screenHeight == 1024;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ControllerState, StartupFileGivesIdentityTexts) {
    // The child keeps the singleton's texts away from other tests. The file mixes spacing around
    // the equals sign and leaves a blank after ABC, which must not reach the value.
    EXPECT_EXIT(
        {
            test::TempWorkDir dir;
            dir.writeFile("qvctrl.conf", "customer = ABC \nCORE_VER=2.3\nUSER_VER = 1.5\n");
            applyStartupFile();
            ControllerState& s = ControllerState::instance();
            const bool ok = s.customer == "ABC" && s.coreVersionText == "2.3" &&
                            s.userVersionText == "1.5" && &s == &ControllerState::instance();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ControllerState, MissingStartupFileLeavesIdentityTextsEmpty) {
    EXPECT_EXIT(
        {
            test::TempWorkDir dir;
            applyStartupFile();
            ControllerState& s = ControllerState::instance();
            s.productLine = "QVB";
            s.productRelease = "R3";
            const bool ok = s.customer.empty() && s.coreVersionText.empty() &&
                            s.userVersionText.empty() &&
                            s.firmwareImageName("user") == s.firmwareImageName("core");
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The first three fields are input; user and core are the names expected from them.
struct ImageNameCase {
    const char* line;
    const char* release;
    const char* customer;
    const char* user;
    const char* core;
};

// Both names join line and release; only the user name adds an underscore and the customer. An
// empty customer or the exact spelling "Disable" drops that suffix, while "disable" counts as a
// customer.
TEST(ControllerState, FirmwareImageNames) {
    const ImageNameCase cases[] = {
        {"QVB", "R3", "ABC", "QVBR3_ABC", "QVBR3"},
        {"QVB", "R3", "Disable", "QVBR3", "QVBR3"},
        {"QVB", "R3", "", "QVBR3", "QVBR3"},
        {"QVA", "R1", "disable", "QVAR1_disable", "QVAR1"},
        {"", "", "ABC", "_ABC", ""},
    };
    auto s = freshState();
    for (const ImageNameCase& c : cases) {
        s->productLine = c.line;
        s->productRelease = c.release;
        s->customer = c.customer;
        EXPECT_EQ(s->firmwareImageName("user"), c.user) << c.line << c.release << " " << c.customer;
        EXPECT_EQ(s->firmwareImageName("core"), c.core) << c.line << c.release << " " << c.customer;
    }
}

// Matching is case-sensitive: QVB with R2 is old, but "qvb" or "r2" falls through to user, as do
// empty texts.
TEST(ControllerState, FirmwareFamily) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"QVA", "R1", "old"}, {"QVA", "R3", "old"},  {"QVM", "R1", "old"},
        {"QVB", "R2", "old"}, {"QVB", "R3", "user"}, {"QVB", "R1", "user"},
        {"", "", "user"},     {"qvb", "R2", "user"}, {"QVB", "r2", "user"},
    };
    auto s = freshState();
    for (const auto& [line, release, family] : cases) {
        s->productLine = line;
        s->productRelease = release;
        EXPECT_EQ(s->firmwareFamily(), family) << line << " " << release;
    }
}

struct RotationCase {
    int rotation;
    int left, top, right, bottom, width, height;
};

// Rotations 1 and 3 swap width and height. For rotation 1, left and right come from the drawn top
// and bottom (20, 220), while top is 1920 - 110 = 1810 and bottom 1920 - 10 = 1910. Rotation 2
// mirrors both axes, and each mirrored pair trades places so that left stays below right.
TEST(ControllerState, SetCalibrationAreaRotations) {
    // Drawn rectangle: left 10, top 20, right 110, bottom 220 on 1920 x 1080.
    const RotationCase cases[] = {
        {0, 10, 20, 110, 220, 1920, 1080},
        {1, 20, 1810, 220, 1910, 1080, 1920},
        {2, 1810, 860, 1910, 1060, 1920, 1080},
        {3, 860, 10, 1060, 110, 1080, 1920},
    };
    for (const RotationCase& c : cases) {
        // A new record for each case, so a field the call fails to set shows its default instead
        // of the previous rotation's result.
        auto s = freshState();
        s->setCalibrationArea(c.rotation, 10, 20, 110, 220, 1920, 1080);
        EXPECT_EQ(s->calibrateLeft, c.left) << "rotation " << c.rotation;
        EXPECT_EQ(s->calibrateTop, c.top) << "rotation " << c.rotation;
        EXPECT_EQ(s->calibrateRight, c.right) << "rotation " << c.rotation;
        EXPECT_EQ(s->calibrateBottom, c.bottom) << "rotation " << c.rotation;
        EXPECT_EQ(s->screenWidth, c.width) << "rotation " << c.rotation;
        EXPECT_EQ(s->screenHeight, c.height) << "rotation " << c.rotation;
    }
}

TEST(ControllerState, SetCalibrationAreaWithUnknownRotationChangesNothing) {
    // -1 and 4 sit just outside the valid range 0 to 3. The screen size must stay untouched too,
    // not only the edges.
    for (int rotation : {-1, 4, 7}) {
        auto s = freshState();
        s->setCalibrationArea(rotation, 10, 20, 110, 220, 1920, 1080);
        EXPECT_EQ(s->calibrateLeft, 0);
        EXPECT_EQ(s->calibrateTop, 4095);
        EXPECT_EQ(s->calibrateRight, 4095);
        EXPECT_EQ(s->calibrateBottom, 0);
        EXPECT_EQ(s->screenWidth, 4095);
        EXPECT_EQ(s->screenHeight, 4095);
    }
}

}  // namespace
}  // namespace qv
