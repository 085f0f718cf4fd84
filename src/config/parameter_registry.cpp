/*
 * Binds each parameter key to a field of ControllerState through a table of small functions that
 * take the record as an argument, so the same rows serve whichever record is passed in. A lookup
 * finds the row by key, the row's function is called with a record, and the ParameterField it
 * returns points straight into that record. Reading or writing through it touches the live field,
 * and the pointer lasts only as long as the record. parameterText takes this path to show a value,
 * and setParameter takes it to store one.
 */
#include "config/parameter_registry.h"

#include "device/controller_state.h"

namespace qv {

namespace {

// Readers tell the two widths apart by testing eightBit for null, so a one-byte field must leave
// the second pointer null and a 32-bit field the first.
ParameterField byte(std::uint8_t& field) { return {&field, nullptr}; }
ParameterField whole(std::int32_t& field) { return {nullptr, &field}; }

// The key of row 30 is spelled "THRESAHOLD": files in the field use it.
const ParameterEntry kEntries[kParameterCount] = {
    {"EDGE_ENHANCE_ENABLE", [](ControllerState& s) { return byte(s.edgeEnhanceEnable); }},
    {"EDGE_ENHANCE_LEFT", [](ControllerState& s) { return byte(s.edgeEnhanceLeft); }},
    {"EDGE_ENHANCE_RIGHT", [](ControllerState& s) { return byte(s.edgeEnhanceRight); }},
    {"EDGE_ENHANCE_TOP", [](ControllerState& s) { return byte(s.edgeEnhanceTop); }},
    {"EDGE_ENHANCE_BOTTOM", [](ControllerState& s) { return byte(s.edgeEnhanceBottom); }},
    {"ERASER_ENABLE", [](ControllerState& s) { return byte(s.eraserEnable); }},
    {"ERASER_BIRTH_NUM", [](ControllerState& s) { return byte(s.eraserBirthNum); }},
    {"ERASER_FORBID_NUM", [](ControllerState& s) { return byte(s.eraserForbidNum); }},
    {"ERASER_AREA", [](ControllerState& s) { return byte(s.eraserArea); }},
    {"ERASER_THRESH", [](ControllerState& s) { return byte(s.eraserThresh); }},
    {"CALIBRATE_ENABLE", [](ControllerState& s) { return whole(s.calibrateEnable); }},
    {"CALIBRATE_X1", [](ControllerState& s) { return whole(s.calibratePoints[0]); }},
    {"CALIBRATE_Y1", [](ControllerState& s) { return whole(s.calibratePoints[1]); }},
    {"CALIBRATE_X2", [](ControllerState& s) { return whole(s.calibratePoints[2]); }},
    {"CALIBRATE_Y2", [](ControllerState& s) { return whole(s.calibratePoints[3]); }},
    {"CALIBRATE_X3", [](ControllerState& s) { return whole(s.calibratePoints[4]); }},
    {"CALIBRATE_Y3", [](ControllerState& s) { return whole(s.calibratePoints[5]); }},
    {"CALIBRATE_X4", [](ControllerState& s) { return whole(s.calibratePoints[6]); }},
    {"CALIBRATE_Y4", [](ControllerState& s) { return whole(s.calibratePoints[7]); }},
    {"USERPARAM1", [](ControllerState& s) { return whole(s.userParams[0]); }},
    {"USERPARAM2", [](ControllerState& s) { return whole(s.userParams[1]); }},
    {"USERPARAM3", [](ControllerState& s) { return whole(s.userParams[2]); }},
    {"USERPARAM4", [](ControllerState& s) { return whole(s.userParams[3]); }},
    {"TOUCH_POINT_NUM", [](ControllerState& s) { return whole(s.touchPointNum); }},
    {"PARAM_CALIBRATE_MODE", [](ControllerState& s) { return whole(s.calibrateMode); }},
    {"PARAM_CALIBRATE_LEFT", [](ControllerState& s) { return whole(s.calibrateLeft); }},
    {"PARAM_CALIBRATE_RIGHT", [](ControllerState& s) { return whole(s.calibrateRight); }},
    {"PARAM_CALIBRATE_TOP", [](ControllerState& s) { return whole(s.calibrateTop); }},
    {"PARAM_CALIBRATE_BOTTOM", [](ControllerState& s) { return whole(s.calibrateBottom); }},
    {"PARAM_DEFAULT_THRESAHOLD", [](ControllerState& s) { return whole(s.threshold); }},
};

}  // namespace

// The table is static, so the pointer stays valid for the whole run. It carries no length: callers
// must stop after kParameterCount rows.
const ParameterEntry* parameterEntries() { return kEntries; }

std::vector<std::string> parameterKeys() {
    std::vector<std::string> keys;
    keys.reserve(kParameterCount);
    // The array's size is fixed by kParameterCount, not by the rows written. Removing a row
    // without lowering the count would leave a null key at the end, which neither this loop nor
    // findParameter could handle.
    for (const ParameterEntry& entry : kEntries) {
        keys.emplace_back(entry.key);
    }
    return keys;
}

const ParameterEntry* findParameter(const std::string& key) {
    for (const ParameterEntry& entry : kEntries) {
        if (key == entry.key) {
            return &entry;
        }
    }
    return nullptr;
}

std::string ControllerState::parameterText(const std::string& key) {
    const ParameterEntry* entry = findParameter(key);
    if (entry == nullptr) {
        // An unknown key yields this text instead of an error, so a caller that must tell the
        // cases apart should use findParameter.
        return "N/A";
    }
    const ParameterField field = entry->field(*this);
    // to_string takes the byte as an integer, so a stored 65 becomes "65" and not the letter A.
    return field.eightBit != nullptr ? std::to_string(*field.eightBit) : std::to_string(*field.whole);
}

}  // namespace qv
