/*
 * Checks the list of parameter keys and the field of ControllerState behind each of them. Values
 * go in by name through setParameter and come back both by name and from the fields directly. Keys
 * are matched exactly, so another case, a leading space or an unknown name gives "N/A".
 */
#include "config/parameter_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "device/controller_state.h"

namespace qv {
namespace {

TEST(ParameterRegistry, KeysInListOrder) {
    const std::vector<std::string> keys = parameterKeys();
    ASSERT_EQ(keys.size(), 30u);
    EXPECT_EQ(keys.front(), "EDGE_ENHANCE_ENABLE");
    // Spot checks where groups begin: ten edge and eraser keys come first, CALIBRATE_ENABLE is at
    // 10, its eight coordinates fill 11 to 18 and the user parameters start at 19.
    EXPECT_EQ(keys[10], "CALIBRATE_ENABLE");
    EXPECT_EQ(keys[19], "USERPARAM1");
    EXPECT_EQ(keys[23], "TOUCH_POINT_NUM");
    EXPECT_EQ(keys.back(), "PARAM_DEFAULT_THRESAHOLD");
    // A set drops duplicates, so a size of 30 shows that no key is listed twice.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 30u);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "CUSTOMER"), 0);
}

TEST(ParameterRegistry, EveryKeyIsBoundToItsOwnField) {
    auto state = std::make_unique<ControllerState>();
    const std::vector<std::string> keys = parameterKeys();
    // Give each field a distinct value through the registry, then read all back.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // The numbers 1 to 30 fit a byte and are distinct, so if two keys shared a field, the
        // earlier one would read back the later one's number.
        ASSERT_TRUE(state->setParameter(keys[i], std::to_string(i + 1)));
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(state->parameterText(keys[i]), std::to_string(i + 1)) << keys[i];
    }
    // Two swapped bindings would still pass the round trip by name, so the fields are read
    // directly as well. A field holds its key's index plus one: USERPARAM4 is at index 22, so
    // userParams[3] is 23.
    EXPECT_EQ(state->edgeEnhanceEnable, 1);
    EXPECT_EQ(state->eraserThresh, 10);
    EXPECT_EQ(state->calibrateEnable, 11);
    EXPECT_EQ(state->calibratePoints[0], 12);
    EXPECT_EQ(state->calibratePoints[7], 19);
    EXPECT_EQ(state->userParams[3], 23);
    EXPECT_EQ(state->touchPointNum, 24);
    EXPECT_EQ(state->calibrateMode, 25);
    EXPECT_EQ(state->calibrateLeft, 26);
    EXPECT_EQ(state->calibrateRight, 27);
    EXPECT_EQ(state->calibrateTop, 28);
    EXPECT_EQ(state->calibrateBottom, 29);
    EXPECT_EQ(state->threshold, 30);
}

TEST(ParameterRegistry, ParameterTextTable) {
    auto state = std::make_unique<ControllerState>();
    state->eraserArea = 200;
    state->calibratePoints[0] = -5;
    state->userParams[1] = std::numeric_limits<std::int32_t>::min();
    // The first two rows are defaults of a fresh state. THRESAHOLD is the spelling the key has,
    // and the spelling THRESHOLD is an unknown key.
    const std::pair<const char*, const char*> cases[] = {
        {"PARAM_DEFAULT_THRESAHOLD", "30"},
        {"PARAM_CALIBRATE_RIGHT", "4095"},
        {"PARAM_DEFAULT_THRESHOLD", "N/A"},
        {"ERASER_AREA", "200"},
        {"CALIBRATE_X1", "-5"},
        {"USERPARAM2", "-2147483648"},
        {"edge_enhance_enable", "N/A"},
        {"CUSTOMER", "N/A"},
        {" ERASER_AREA", "N/A"},
        {"", "N/A"},
    };
    for (const auto& [key, text] : cases) {
        EXPECT_EQ(state->parameterText(key), text) << key;
    }
}

}  // namespace
}  // namespace qv
