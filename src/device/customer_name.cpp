/*
 * Picks a display text from the controller record, testing the firmware version before it looks at
 * the customer code.
 */
#include "device/customer_name.h"

namespace qv {

std::string customerDisplayName(const ControllerState& state) {
    // Major decides before minor: 2.0 passes although its minor is 0, 0.9 fails.
    const bool above14 = state.userVersionMajor > 1 || (state.userVersionMajor == 1 && state.userVersionMinor > 4);
    if (!above14) {
        return "Disabled";
    }
    switch (state.customerCode) {
    case 1:
        return "HALBERN";
    case 2:
        return "TJ";
    case 3:
        return "MRW";
    case 4:
        return "NPL";
    // Returned as stored, even when empty.
    case 99:
        return state.customerName;
    default:
        return "Disabled";
    }
}

}  // namespace qv
