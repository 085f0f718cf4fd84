/*
 * Tables for the steps a value goes through as text: readParameterNumber takes the whole number at
 * its start, checkParameterValue judges it by the key's rule, and setParameter stores it in the
 * field. Checking and storing are separate: setParameter also takes numbers that the rule refuses
 * and cuts them to the width of the field. Keys are matched exactly, so a key in lower case has
 * neither a rule nor a field.
 */
#include "config/parameter_rules.h"

#include <gtest/gtest.h>

#include <memory>

#include "config/parameter_registry.h"
#include "device/controller_state.h"

namespace qv {
namespace {

// The message is compared for accepted values too, and must then be empty.
struct CheckCase {
    const char* key;
    const char* value;
    bool ok;
    const char* message;
};

TEST(ParameterRules, CheckTable) {
    // Only the number at the start counts: "1.9" is 1 and meets the 0 or 1 rule, "12abc" is 12.
    // Where a key has a rule, text without a number in the 32-bit range is refused, but empty text
    // passes. Keys without a rule, such as CALIBRATE_X1, accept even "letters".
    const CheckCase cases[] = {
        {"EDGE_ENHANCE_ENABLE", "1", true, ""},
        {"EDGE_ENHANCE_ENABLE", "0", true, ""},
        {"EDGE_ENHANCE_ENABLE", "2", false, kRuleZeroOrOne},
        {"EDGE_ENHANCE_ENABLE", "-1", false, kRuleZeroOrOne},
        {"EDGE_ENHANCE_ENABLE", "1.9", true, ""},
        {"ERASER_AREA", "100", true, ""},
        {"ERASER_AREA", "101", false, kRuleZeroToHundred},
        {"ERASER_AREA", "-1", false, kRuleZeroToHundred},
        {"ERASER_AREA", "12abc", true, ""},
        {"ERASER_AREA", "+7", true, ""},
        {"ERASER_AREA", " 7", true, ""},
        {"ERASER_AREA", "\t\n7", true, ""},
        {"ERASER_AREA", "abc", false, kRuleZeroToHundred},
        {"ERASER_AREA", "-", false, kRuleZeroToHundred},
        {"ERASER_AREA", "+-7", false, kRuleZeroToHundred},
        {"ERASER_AREA", "2147483648", false, kRuleZeroToHundred},
        {"ERASER_AREA", "", true, ""},
        {"ERASER_THRESH", "150", false, kRuleZeroToHundred},
        {"CALIBRATE_ENABLE", "100", true, ""},
        {"TOUCH_POINT_NUM", "101", false, kRuleZeroToHundred},
        {"PARAM_DEFAULT_THRESAHOLD", "0", true, ""},
        {"PARAM_DEFAULT_THRESAHOLD", "250", false, kRuleZeroToHundred},
        {"EDGE_ENHANCE_LEFT", "101", false, kRuleZeroToHundred},
        {"EDGE_ENHANCE_BOTTOM", "101", false, kRuleZeroToHundred},
        {"ERASER_ENABLE", "101", false, kRuleZeroToHundred},
        {"ERASER_BIRTH_NUM", "101", false, kRuleZeroToHundred},
        {"ERASER_FORBID_NUM", "101", false, kRuleZeroToHundred},
        {"EDGE_ENHANCE_RIGHT", "101", false, kRuleZeroToHundred},
        {"EDGE_ENHANCE_TOP", "101", false, kRuleZeroToHundred},
        {"CALIBRATE_X1", "letters", true, ""},
        {"CALIBRATE_Y2", "-40", true, ""},
        {"USERPARAM1", "99999", true, ""},
        {"PARAM_CALIBRATE_LEFT", "-3", true, ""},
        {"edge_enhance_enable", "7", true, ""},
        {"NOT_A_KEY", "7", true, ""},
    };
    for (const CheckCase& c : cases) {
        const ParameterCheck check = checkParameterValue(c.key, c.value);
        EXPECT_EQ(check.ok, c.ok) << c.key << "='" << c.value << "'";
        EXPECT_EQ(check.message, c.message) << c.key << "='" << c.value << "'";
    }
}

// The number is compared in rows where ok is true; the other rows carry 0 as filler.
struct ReadCase {
    const char* text;
    bool ok;
    std::int32_t number;
};

TEST(ParameterRules, NumberReading) {
    // White space may come first, then one sign, then digits, and reading stops at the first other
    // character: "7 8" gives 7. A sign must touch its digits, so "- 7" gives nothing. A number one
    // past either end of the 32-bit range is refused and not clamped or wrapped.
    const ReadCase cases[] = {
        {"12abc", true, 12},         {"1.9", true, 1},           {"+7", true, 7},
        {" 7", true, 7},             {"\v\f\r7", true, 7},       {"-0", true, 0},
        {"007", true, 7},            {"2147483647", true, 2147483647},
        {"-2147483648", true, std::numeric_limits<std::int32_t>::min()},
        {"2147483648", false, 0},    {"-2147483649", false, 0},  {"99999999999999999999", false, 0},
        {"", false, 0},              {"   ", false, 0},          {"abc", false, 0},
        {"- 7", false, 0},           {"++7", false, 0},          {"7 8", true, 7},
    };
    for (const ReadCase& c : cases) {
        // No row reads as 12345, so finding it afterwards shows that a failed read left the output
        // alone.
        std::int32_t number = 12345;
        EXPECT_EQ(readParameterNumber(c.text, number), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(number, c.ok ? c.number : 12345) << "'" << c.text << "'";
    }
}

struct SetCase {
    const char* key;
    const char* text;
    const char* expected;  // parameterText afterwards
};

TEST(ParameterRules, SetParameterTable) {
    // ERASER_THRESH keeps the low eight bits: 256 gives 0, 300 gives 300 - 256 = 44 and -1 gives
    // 255. USERPARAM4 holds 70000 whole. True therefore means that a number was stored, not that
    // it was kept unchanged.
    const SetCase cases[] = {
        {"ERASER_THRESH", "256", "0"},     {"ERASER_THRESH", "300", "44"},
        {"ERASER_THRESH", "-1", "255"},    {"EDGE_ENHANCE_ENABLE", "1.9", "1"},
        {"CALIBRATE_Y2", "-40", "-40"},    {"USERPARAM4", "70000", "70000"},
        {"PARAM_DEFAULT_THRESAHOLD", "+7", "7"},
        {"TOUCH_POINT_NUM", " 12abc", "12"},
    };
    for (const SetCase& c : cases) {
        auto state = std::make_unique<ControllerState>();
        EXPECT_TRUE(state->setParameter(c.key, c.text)) << c.key << "=" << c.text;
        EXPECT_EQ(state->parameterText(c.key), c.expected) << c.key << "=" << c.text;
    }
}

TEST(ParameterRules, SetParameterChangesNothingWithoutANumberOrAKey) {
    // The first four rows fail for want of a number, the last two for want of a key. Empty text,
    // which passes the rule check, is refused here.
    const std::pair<const char*, const char*> cases[] = {
        {"CALIBRATE_X1", "letters"}, {"CALIBRATE_X1", ""},          {"ERASER_AREA", "2147483648"},
        {"USERPARAM1", "-"},         {"edge_enhance_enable", "1"}, {"CUSTOMER", "5"},
    };
    for (const auto& [key, text] : cases) {
        auto state = std::make_unique<ControllerState>();
        // Values other than the defaults, so that a refused call that stored 0 would show.
        // edgeEnhanceEnable stays at its default 0, which the lower-case row would turn into 1 if
        // case were ignored.
        state->calibratePoints[0] = 111;
        state->eraserArea = 22;
        state->userParams[0] = 33;
        EXPECT_FALSE(state->setParameter(key, text)) << key << "=" << text;
        EXPECT_EQ(state->calibratePoints[0], 111);
        EXPECT_EQ(state->eraserArea, 22);
        EXPECT_EQ(state->userParams[0], 33);
        EXPECT_EQ(state->edgeEnhanceEnable, 0);
    }
}

}  // namespace
}  // namespace qv
