#pragma once

#include <string>

#include "device/controller_state.h"

namespace qv {

// The customer the controller was built for, as the Custom tab shows it:
// a fixed name for codes 1 to 4, the identity's name for 99, else "Disabled";
// "Disabled" too for user firmware 1.4 and older, which carries no customer.
std::string customerDisplayName(const ControllerState& state);

}  // namespace qv
