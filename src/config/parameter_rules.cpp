/*
 * Reads numbers from text, judges them against a table of limits and stores them in the record.
 * checkParameterValue only judges and changes nothing, while setParameter stores whatever number
 * can be read without consulting the table. A caller that wants the limits kept must therefore
 * check first and store afterwards. Both rely on readParameterNumber, so they agree on what counts
 * as a number.
 */
#include "config/parameter_rules.h"

#include <cctype>
#include <cstdlib>
#include <limits>

#include "config/parameter_registry.h"
#include "device/controller_state.h"

namespace qv {

namespace {

struct Rule {
    const char* key;
    std::int32_t low;
    std::int32_t high;
    const char* message;
};

// Both bounds are inclusive. A key without a row here, such as CALIBRATE_X1 or USERPARAM1, is not
// limited by checkParameterValue at all.
const Rule kRules[] = {
    {"EDGE_ENHANCE_ENABLE", 0, 1, kRuleZeroOrOne},
    {"EDGE_ENHANCE_LEFT", 0, 100, kRuleZeroToHundred},
    {"EDGE_ENHANCE_RIGHT", 0, 100, kRuleZeroToHundred},
    {"EDGE_ENHANCE_TOP", 0, 100, kRuleZeroToHundred},
    {"EDGE_ENHANCE_BOTTOM", 0, 100, kRuleZeroToHundred},
    {"ERASER_ENABLE", 0, 100, kRuleZeroToHundred},
    {"ERASER_BIRTH_NUM", 0, 100, kRuleZeroToHundred},
    {"ERASER_FORBID_NUM", 0, 100, kRuleZeroToHundred},
    {"ERASER_AREA", 0, 100, kRuleZeroToHundred},
    {"ERASER_THRESH", 0, 100, kRuleZeroToHundred},
    {"CALIBRATE_ENABLE", 0, 100, kRuleZeroToHundred},
    {"TOUCH_POINT_NUM", 0, 100, kRuleZeroToHundred},
    {"PARAM_DEFAULT_THRESAHOLD", 0, 100, kRuleZeroToHundred},
};

}  // namespace

// On failure `number` is left untouched, so callers must look at the result before using it.
bool readParameterNumber(const std::string& text, std::int32_t& number) {
    std::size_t i = 0;
    // The white space strtol skips (isspace in the C locale).
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = true;
        value = value * 10 + (text[i] - '0');
        // One past the maximum is let through because the sign is applied only later:
        // "-2147483648" needs 2147483648 here, while the same digits without a minus are refused
        // by the range test below.
        if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) {
            return false;  // far out of range; stop before the sum can overflow
        }
    }
    if (!digits) {
        return false;
    }
    value = negative ? -value : value;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    number = static_cast<std::int32_t>(value);
    return true;
}

bool readWholeNumber(const std::string& text, std::int32_t& number) {
    // Searching backwards from position 0 can match only the first character, so this is 1 for
    // "-5" and 0 for "5". A lone "-" or an empty text then has a size equal to `digits` and is
    // refused.
    const std::size_t digits = text.rfind('-', 0) == 0 ? 1 : 0;
    if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos) {
        return false;
    }
    return readParameterNumber(text, number);
}

ParameterCheck checkParameterValue(const std::string& key, const std::string& value) {
    for (const Rule& rule : kRules) {
        if (key != rule.key) {
            continue;
        }
        std::int32_t number = 0;
        if (value.empty()) {
            return {};
        }
        // Trailing text does not matter here: "12abc" counts as 12 and passes a 0 to 100 rule,
        // while "abc" gets the rule's message.
        if (readParameterNumber(value, number) && number >= rule.low && number <= rule.high) {
            return {};
        }
        return {false, rule.message};
    }
    return {};
}

bool ControllerState::setParameter(const std::string& key, const std::string& text) {
    const ParameterEntry* entry = findParameter(key);
    std::int32_t number = 0;
    if (entry == nullptr || !readParameterNumber(text, number)) {
        return false;
    }
    const ParameterField field = entry->field(*this);
    // A one-byte field keeps only the low 8 bits: 300 is stored as 44 and -1 as 255.
    if (field.eightBit != nullptr) {
        *field.eightBit = static_cast<std::uint8_t>(number & 0xFF);
    } else {
        *field.whole = number;
    }
    return true;
}

}  // namespace qv
