// The parameter value rules and setParameter on arbitrary key/value texts:
// never crash, and a value the rules accept is what setParameter stores.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/parameter_registry.h"
#include "config/parameter_rules.h"
#include "device/controller_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    static const std::vector<std::string> keys = qv::parameterKeys();
    // The first byte picks a registry key (or, past the end, the input's own key).
    std::string key;
    std::string value = input;
    if (data[0] < keys.size()) {
        key = keys[data[0]];
    } else {
        const std::size_t split = input.find('=');
        key = input.substr(0, split);
        value = split == std::string::npos ? std::string() : input.substr(split + 1);
    }
    static qv::ControllerState* state = new qv::ControllerState();
    const qv::ParameterCheck check = qv::checkParameterValue(key, value);
    if (!check.ok && check.message != qv::kRuleZeroOrOne && check.message != qv::kRuleZeroToHundred) {
        std::abort();
    }
    std::int32_t number = 0;
    const bool numeric = qv::readParameterNumber(value, number);
    const bool stored = state->setParameter(key, value);
    if (stored != (numeric && state->parameterText(key) != "N/A")) {
        std::abort();
    }
    // A value the rules accept reads back unchanged (every rule fits a byte).
    if (stored && check.ok && number >= 0 && number <= 100 &&
        state->parameterText(key) != std::to_string(number)) {
        std::abort();
    }
    return 0;
}
