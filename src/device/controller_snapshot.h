#pragma once
// A copy of what the windows show about the controller, taken by a device
// step and handed to the GUI thread, which never reads the live record.

#include <cstdint>
#include <string>

#include "device/controller_link.h"
#include "device/controller_state.h"

namespace qv {

struct ControllerSnapshot {
    bool present = false;
    std::int32_t touchPointNum = 0;
    std::int32_t userVersionMajor = 0;
    std::int32_t userVersionMinor = 0;
    std::int32_t coreVersionMajor = 0;
    std::int32_t coreVersionMinor = 0;
    std::int32_t sensorCountX = 0;
    std::int32_t sensorCountY = 0;
    std::int32_t framesPerSecond = 0;
    bool touchOutputEnabled = false;
    std::int32_t noiseFilter = 0;
    char foilLayout = 0;
    std::int32_t foilSize = 0;
    std::int32_t threshold = 0;
    std::string productLine;
    std::string productRelease;
    std::string customerDisplay;
    // What the link's last discovery saw, and whether the link is open.
    DiscoveryReport discovery;
    bool linkOpen = false;
    // Where the open controller is plugged in (its path where no location
    // is known); empty while the link is closed.
    std::string location;
    std::uint64_t connection = 0;
    // The backend answers no more (a replay past its recording): why.
    std::string backendEnded;
    std::uint8_t deviceKind = 0;
    // The controller the link takes (what --device names it by; empty
    // before one was chosen or found), and the interface it has open.
    std::string controller;
    std::string openPath;

    // Present, but running its loader: no status of its own until an
    // update finishes.
    bool inLoader() const;
};

ControllerSnapshot takeSnapshot(const ControllerState& state, const ControllerLink& link);

}  // namespace qv
