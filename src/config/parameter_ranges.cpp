/*
 * Tells which values a parameter may take, from one table that ties each key to the field that
 * carries it and, for some, to narrower limits. fieldRange gives what the field can hold;
 * acceptedRange starts from the same range and puts the row's limits over it; rangeText words
 * either for a message. The edge ranges depend on the screen size in the state passed in, so they
 * are worked out at each call and should not be kept across a change of that size.
 */
#include "config/parameter_ranges.h"

#include "device/controller_state.h"

namespace qv {

namespace {

// How a field travels: the configuration write's byte or 16 bits, and how the
// status reply gives it back.
enum class Field {
    Byte,           // one byte each way, unsigned
    SignedByte,     // low 8 bits written, read back as a signed byte
    Word,           // 16 bits each way, unsigned
    ScrambledByte,  // low 8 bits written, read back scrambled: 0..127 survive
    EdgeX,          // pixels, kept by the controller as 0..4095 of the width
    EdgeY,          // the same, of the height
};

// A narrowed row needs low, high and reason together, since acceptedRange takes over all three; a
// null reason goes only with kWhole.
struct Row {
    const char* key;
    Field field;
    // Narrower than the field where the dialog's rules or the meaning say so;
    // kWhole takes the field as it is.
    std::int32_t low;
    std::int32_t high;
    const char* reason;
};

// A marker and no limit: acceptedRange tests low alone against it, so a row cannot have -1 as its
// real lower limit.
constexpr std::int32_t kWhole = -1;
constexpr const char* kDialogRule = "the parameter dialog's rule";
constexpr const char* kTouchPointReason =
    "one touch-point reply carries at most 15 points, and 0 would report none";
constexpr const char* kModeReason = "0 normal, 1 touch area";

// A parameter without a row here has no range: both lookups return false for it.
const Row kRows[] = {
    {"EDGE_ENHANCE_ENABLE", Field::Byte, 0, 1, kDialogRule},
    {"EDGE_ENHANCE_LEFT", Field::Byte, 0, 100, kDialogRule},
    {"EDGE_ENHANCE_RIGHT", Field::Byte, 0, 100, kDialogRule},
    {"EDGE_ENHANCE_TOP", Field::Byte, 0, 100, kDialogRule},
    {"EDGE_ENHANCE_BOTTOM", Field::Byte, 0, 100, kDialogRule},
    {"ERASER_ENABLE", Field::Byte, 0, 100, kDialogRule},
    {"ERASER_BIRTH_NUM", Field::Byte, 0, 100, kDialogRule},
    {"ERASER_FORBID_NUM", Field::Byte, 0, 100, kDialogRule},
    {"ERASER_AREA", Field::Byte, 0, 100, kDialogRule},
    {"ERASER_THRESH", Field::Byte, 0, 100, kDialogRule},
    {"CALIBRATE_ENABLE", Field::SignedByte, 0, 100, kDialogRule},
    {"CALIBRATE_X1", Field::Word, kWhole, kWhole, nullptr},
    {"CALIBRATE_Y1", Field::Word, kWhole, kWhole, nullptr},
    {"CALIBRATE_X2", Field::Word, kWhole, kWhole, nullptr},
    {"CALIBRATE_Y2", Field::Word, kWhole, kWhole, nullptr},
    {"CALIBRATE_X3", Field::Word, kWhole, kWhole, nullptr},
    {"CALIBRATE_Y3", Field::Word, kWhole, kWhole, nullptr},
    {"CALIBRATE_X4", Field::Word, kWhole, kWhole, nullptr},
    {"CALIBRATE_Y4", Field::Word, kWhole, kWhole, nullptr},
    {"USERPARAM1", Field::Byte, kWhole, kWhole, nullptr},
    {"USERPARAM2", Field::Byte, kWhole, kWhole, nullptr},
    {"USERPARAM3", Field::Byte, kWhole, kWhole, nullptr},
    {"USERPARAM4", Field::Byte, kWhole, kWhole, nullptr},
    {"TOUCH_POINT_NUM", Field::ScrambledByte, 1, 15, kTouchPointReason},
    {"PARAM_CALIBRATE_MODE", Field::SignedByte, 0, 1, kModeReason},
    {"PARAM_CALIBRATE_LEFT", Field::EdgeX, kWhole, kWhole, nullptr},
    {"PARAM_CALIBRATE_RIGHT", Field::EdgeX, kWhole, kWhole, nullptr},
    {"PARAM_CALIBRATE_TOP", Field::EdgeY, kWhole, kWhole, nullptr},
    {"PARAM_CALIBRATE_BOTTOM", Field::EdgeY, kWhole, kWhole, nullptr},
    {"PARAM_DEFAULT_THRESAHOLD", Field::Byte, 0, 100, kDialogRule},
};

// Compares exactly, case included, so callers pass the upper-case key. The pointer leads into the
// static table and stays valid.
const Row* rowOf(const std::string& key) {
    for (const Row& row : kRows) {
        if (key == row.key) {
            return &row;
        }
    }
    return nullptr;
}

ParameterRange rangeOf(const ControllerState& state, Field field) {
    switch (field) {
    case Field::Byte:
        return {0, 255, "one byte"};
    case Field::SignedByte:
        // Only the low 8 bits travel: 200 would be read back as -56, so it lies outside.
        return {-128, 127, "one signed byte"};
    case Field::Word:
        return {0, 65535, "16 bits"};
    case Field::ScrambledByte:
        return {0, 127, "one byte, read back as 0 to 127"};
    case Field::EdgeX:
        // Both ends are included: a width of 1920 gives 0 to 1920.
        return {0, state.screenWidth,
                ControllerState::hasDesktop() ? "the screen's width in pixels" : "the controller's own units"};
    case Field::EdgeY:
        return {0, state.screenHeight,
                ControllerState::hasDesktop() ? "the screen's height in pixels" : "the controller's own units"};
    }
    // Each Field value returns above; this covers a value outside the enum.
    return {};
}

}  // namespace

// On an unknown key `range` is left as the caller had it; acceptedRange does the same.
bool fieldRange(const ControllerState& state, const std::string& key, ParameterRange& range) {
    const Row* row = rowOf(key);
    if (row == nullptr) {
        return false;
    }
    range = rangeOf(state, row->field);
    return true;
}

bool acceptedRange(const ControllerState& state, const std::string& key, ParameterRange& range) {
    const Row* row = rowOf(key);
    if (row == nullptr) {
        return false;
    }
    range = rangeOf(state, row->field);
    // TOUCH_POINT_NUM goes from the field's 0 to 127 down to 1 to 15, while USERPARAM1, marked
    // kWhole, keeps 0 to 255. The reason changes along with the numbers, so that a message never
    // explains one limit with the other's words.
    if (row->low != kWhole) {
        range.low = row->low;
        range.high = row->high;
        range.reason = row->reason;
    }
    return true;
}

// Gives "0 to 100 (the parameter dialog's rule)", or just "0 to 100" when the reason is empty.
std::string rangeText(const ParameterRange& range) {
    return std::to_string(range.low) + " to " + std::to_string(range.high) +
           (range.reason.empty() ? std::string() : " (" + range.reason + ")");
}

}  // namespace qv
