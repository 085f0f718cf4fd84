/*
 * Copies the controller record and the link's condition into one plain value that can be handed to
 * another thread. Most fields come straight from the state, the customer's display name is worked
 * out from it, and the link adds discovery, the open interface and the backend's reason for
 * ending. Later changes to the record or the link do not reach a snapshot already taken.
 */
#include "device/controller_snapshot.h"

#include "device/customer_name.h"
#include "device/device_table.h"

namespace qv {

ControllerSnapshot takeSnapshot(const ControllerState& state, const ControllerLink& link) {
    ControllerSnapshot s;
    s.present = state.present;
    s.connection = state.connection;
    s.touchPointNum = state.touchPointNum;
    s.userVersionMajor = state.userVersionMajor;
    s.userVersionMinor = state.userVersionMinor;
    s.coreVersionMajor = state.coreVersionMajor;
    s.coreVersionMinor = state.coreVersionMinor;
    s.sensorCountX = state.sensorCountX;
    s.sensorCountY = state.sensorCountY;
    s.framesPerSecond = state.framesPerSecond;
    s.touchOutputEnabled = state.touchOutputEnabled;
    s.noiseFilter = state.noiseFilter;
    s.foilLayout = state.foilLayout;
    s.foilSize = state.foilSize;
    s.threshold = state.threshold;
    s.productLine = state.productLine;
    s.productRelease = state.productRelease;
    s.customerDisplay = customerDisplayName(state);
    s.discovery = link.lastDiscovery();
    s.linkOpen = link.isOpen();
    s.deviceKind = state.deviceKind;
    s.controller = link.wantedDevice();
    s.openPath = link.openInterface().path;
    // While the link is closed the location keeps its empty default.
    if (link.isOpen()) {
        const HidInterfaceInfo& open = link.openInterface();
        s.location = deviceName(open);
    }
    if (link.backend() != nullptr) {
        s.backendEnded = link.backend()->endedBecause();
    }
    return s;
}

// The kind alone is not enough: with present false the answer is false, whatever kind was copied.
bool ControllerSnapshot::inLoader() const {
    return present && isLoader(deviceKind);
}

}  // namespace qv
