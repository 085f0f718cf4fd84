#pragma once
// The controllers the simulator can play, selectable by name
// (QVCTRL_DEVICE=simulator:NAME).

#include <cstdint>
#include <string>
#include <vector>

namespace qv::sim {

// Faults of the panel that show in the sensor test frame ('U').
struct TestFrameFaults {
    int brokenXLine = -1;           // this X line reads far below the floor
    bool saturatedCorners = false;  // the four corner cells read 255
    int brokenSensor = -1;          // this X line's sensor reads low in the three first Y lines
    int steepStepFromXLine = -1;    // X lines from this one on read 30 % higher
    int lowCellX = -1;              // one cell below the floor: (lowCellX, lowCellY)
    int lowCellY = -1;
};

struct SimulatorProfile {
    std::string name;
    std::string description;
    std::uint16_t vendorId = 0x0547;
    std::uint16_t productId = 0x3003;
    // Where the controller reappears after the loader switch.
    std::uint16_t loaderProductId = 0x5002;
    bool startsInLoader = false;
    std::string identityText;       // application firmware: "QVBR3" or "QVBR3_ABC"
    std::string loaderIdentityText; // loader: "QVBR3.12"
    std::string productText;        // "Korvane QV Product", or "" on older controllers
    bool userPlusCore = false;
    int sensorCountX = 80;
    int sensorCountY = 142;
    int userVersionMajor = 1;
    int userVersionMinor = 5;
    int coreVersionMajor = 2;
    int coreVersionMinor = 3;
    int customerCode = 0;
    int framesPerSecond = 60;
    std::string infoText;
    TestFrameFaults testFaults;
};

// Every profile, the default ("qvb-r3") first.
const std::vector<SimulatorProfile>& simulatorProfiles();
// Null when no profile has that name.
const SimulatorProfile* findSimulatorProfile(const std::string& name);
const SimulatorProfile& defaultSimulatorProfile();

}  // namespace qv::sim
