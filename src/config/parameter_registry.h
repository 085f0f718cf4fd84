#pragma once
// The 30 named configuration parameters, in list order, each bound to one
// field of ControllerState.

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

struct ControllerState;

// Where a parameter lives in the record: exactly one pointer is set.
struct ParameterField {
    std::uint8_t* eightBit = nullptr;
    std::int32_t* whole = nullptr;
};

struct ParameterEntry {
    const char* key;
    ParameterField (*field)(ControllerState&);
};

constexpr std::size_t kParameterCount = 30;
// Not a registry key: names the customer entry of the start-up file.
constexpr const char* kCustomerKey = "CUSTOMER";

const ParameterEntry* parameterEntries();  // kParameterCount rows in list order
// The 30 keys in list order (a new list each call).
std::vector<std::string> parameterKeys();
// The row of `key` (exact, case-sensitive), or null.
const ParameterEntry* findParameter(const std::string& key);

}  // namespace qv
