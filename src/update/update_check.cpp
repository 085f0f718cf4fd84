/*
 * Asks the firmware server for its user firmware version and turns the answer into the update
 * state, with the reply's numbers passed through the shared controller state.
 */
#include "update/update_check.h"

#include "update/server_request.h"

namespace qv {

void checkForUpdate(ControllerState& state, std::int32_t userMajor, std::int32_t userMinor) {
    const std::string type = state.firmwareFamily();
    // Cleared before the request, so that numbers from an earlier check cannot pass for this
    // reply's.
    state.serverVersionMajor = -1;
    state.serverVersionMinor = -1;
    const std::string name = state.firmwareImageName("user");
    const int result = serverRequest(state.userImage, "VERSION", state.productLine, state.productRelease,
                                     name, type, "0", state);
    if (result != 0 || state.serverVersionMajor <= 0) {
        state.updateState.store(kUpdateNetworkError);
        return;
    }
    const bool newer = state.serverVersionMajor > userMajor ||
                       (state.serverVersionMajor == userMajor && state.serverVersionMinor > userMinor);
    state.updateState.store(newer ? kUpdateAvailable : kUpdateUpToDate);
}

}  // namespace qv
