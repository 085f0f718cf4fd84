/*
 * Compares two ranges of a parameter: that of its field and the one accepted as input, which must
 * lie inside the first. For the calibration edges the accepted range follows the screen size in
 * the state, so the tests set that size before they ask.
 */
#include "config/parameter_ranges.h"

#include <gtest/gtest.h>

#include "config/parameter_registry.h"
#include "device/controller_state.h"

namespace qv {
namespace {

// Every key has a field, and what the command line takes lies inside it.
TEST(ParameterRanges, EveryKeyHasAFieldThatHoldsWhatIsAccepted) {
    ControllerState state;
    state.screenWidth = 1920;
    state.screenHeight = 1080;
    for (const std::string& key : parameterKeys()) {
        // Declared inside the loop so that a lookup that fills nothing cannot pass on the previous
        // key's numbers.
        ParameterRange field, accepted;
        ASSERT_TRUE(fieldRange(state, key, field)) << key;
        ASSERT_TRUE(acceptedRange(state, key, accepted)) << key;
        // An accepted value outside the field would be changed on storing, as 300 becomes 44 in
        // ERASER_THRESH.
        EXPECT_LE(field.low, accepted.low) << key;
        EXPECT_GE(field.high, accepted.high) << key;
        EXPECT_LT(accepted.low, accepted.high) << key;
        EXPECT_FALSE(accepted.reason.empty()) << key;
    }
    ParameterRange range;
    EXPECT_FALSE(fieldRange(state, "CUSTOMER", range));
    EXPECT_FALSE(acceptedRange(state, "eraser_area", range));
}

TEST(ParameterRanges, EdgesFollowTheScreen) {
    ControllerState state;
    state.screenWidth = 1920;
    state.screenHeight = 1080;
    // Left and right are bounded by the width, top and bottom by the height. The bound is the size
    // itself, 1920 and not 1919.
    const struct {
        const char* key;
        std::int32_t high;
    } cases[] = {{"PARAM_CALIBRATE_LEFT", 1920},
                 {"PARAM_CALIBRATE_RIGHT", 1920},
                 {"PARAM_CALIBRATE_TOP", 1080},
                 {"PARAM_CALIBRATE_BOTTOM", 1080}};
    for (const auto& c : cases) {
        ParameterRange range;
        ASSERT_TRUE(acceptedRange(state, c.key, range));
        EXPECT_EQ(range.low, 0) << c.key;
        EXPECT_EQ(range.high, c.high) << c.key;
    }
    ParameterRange userParameter;
    ASSERT_TRUE(fieldRange(state, "USERPARAM1", userParameter));
    EXPECT_EQ(rangeText(userParameter), "0 to 255 (one byte)");
}

}  // namespace
}  // namespace qv
