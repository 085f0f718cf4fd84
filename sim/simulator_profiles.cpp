/*
 * Builds the fixed table of controllers that can be simulated and finds entries in it by name.
 * selfNaming fills in what the profiles have in common, and makeProfiles then changes single
 * fields for the special ones. The table is built on first use and shared by all callers from then
 * on.
 */
#include "simulator_profiles.h"

namespace qv::sim {

namespace {

// Fields not set here keep the defaults of SimulatorProfile, such as the ids and versions.
SimulatorProfile selfNaming(std::string name, std::string description, std::string identity,
                            int x, int y, bool userPlusCore) {
    SimulatorProfile profile;
    profile.name = std::move(name);
    profile.description = std::move(description);
    profile.identityText = identity;
    // Only the first five characters are kept, so a customer build loses its suffix in the loader:
    // "QVBR3_ABC" gives "QVBR3.12". infoText is cut the same way.
    profile.loaderIdentityText = identity.substr(0, 5) + ".12";
    profile.productText = "Korvane QV Product";
    profile.userPlusCore = userPlusCore;
    profile.sensorCountX = x;
    profile.sensorCountY = y;
    profile.infoText = "Simulated " + identity.substr(0, 5) + " touch controller";
    return profile;
}

std::vector<SimulatorProfile> makeProfiles() {
    std::vector<SimulatorProfile> profiles;
    // Must stay first, since defaultSimulatorProfile() returns the front of the list.
    profiles.push_back(selfNaming("qvb-r3", "QVB R3, 80 x 142 sensors, user and core image",
                                  "QVBR3", 80, 142, true));
    profiles.push_back(selfNaming("qvb-r2", "QVB R2, 142 x 80 sensors", "QVBR2", 142, 80, false));
    profiles.push_back(selfNaming("qva-r1", "QVA R1, 56 x 96 sensors", "QVAR1", 56, 96, false));
    profiles.push_back(selfNaming("qvm-r1", "QVM R1, 24 x 48 sensors", "QVMR1", 24, 48, false));

    SimulatorProfile customer = selfNaming("qvb-r3-abc", "QVB R3 built for customer ABC (code 99)",
                                           "QVBR3_ABC", 80, 142, true);
    customer.customerCode = 99;
    profiles.push_back(customer);

    // Takes the sensor counts from selfNaming, then replaces the ids, empties the product text and
    // sets its own info text.
    SimulatorProfile legacy = selfNaming("legacy", "older QVA R1 that does not name itself",
                                         "QVAR1", 56, 96, false);
    legacy.vendorId = 0x1FF7;
    legacy.productId = 0x0F25;
    legacy.productText = "";
    legacy.infoText = "Legacy touch controller";
    profiles.push_back(legacy);

    SimulatorProfile loader = selfNaming("loader", "QVB R3 waiting in its loader", "QVBR3", 80,
                                         142, true);
    loader.startsInLoader = true;
    profiles.push_back(loader);

    SimulatorProfile oldLoader = selfNaming("old-loader",
                                            "QVB R2 in the old loader without identity command",
                                            "QVBR2", 142, 80, false);
    // Replaces the default 0x5002, so this profile has a different product id in its loader.
    oldLoader.loaderProductId = 0x5001;
    oldLoader.startsInLoader = true;
    profiles.push_back(oldLoader);

    // Faulty panels for the sensor test ("Test TP" in the raw data view).
    const struct {
        const char* name;
        const char* description;
        // Each row starts from a default TestFrameFaults, where -1 and false mean no fault, and
        // sets only what its own fault needs. The low cell needs both coordinates. Positions count
        // from 0 and must lie within the 80 x 142 sensors given to these profiles below.
        TestFrameFaults faults;
    } faulty[] = {
        {"qvb-r3-broken-sensor", "QVB R3 whose sensor 40 reads low in the three first Y lines",
         [] { TestFrameFaults f; f.brokenSensor = 40; return f; }()},
        {"qvb-r3-hot-corners", "QVB R3 whose four corner cells are saturated",
         [] { TestFrameFaults f; f.saturatedCorners = true; return f; }()},
        {"qvb-r3-step", "QVB R3 whose X lines from 40 on read 30 % higher",
         [] { TestFrameFaults f; f.steepStepFromXLine = 40; return f; }()},
        {"qvb-r3-low-cell", "QVB R3 with one cell below the floor at (20, 70)",
         [] { TestFrameFaults f; f.lowCellX = 20; f.lowCellY = 70; return f; }()},
    };
    for (const auto& fault : faulty) {
        SimulatorProfile profile = selfNaming(fault.name, fault.description, "QVBR3", 80, 142, true);
        profile.testFaults = fault.faults;
        profiles.push_back(profile);
    }
    return profiles;
}

}  // namespace

const std::vector<SimulatorProfile>& simulatorProfiles() {
    // Built once, on the first call, and never changed afterwards, so references and pointers into
    // it stay valid until the program's statics are destroyed.
    static const std::vector<SimulatorProfile> profiles = makeProfiles();
    return profiles;
}

// The match is exact and case-sensitive. The pointer refers into the shared table, so the caller
// must not delete it.
const SimulatorProfile* findSimulatorProfile(const std::string& name) {
    for (const SimulatorProfile& profile : simulatorProfiles()) {
        if (profile.name == name) {
            return &profile;
        }
    }
    return nullptr;
}

const SimulatorProfile& defaultSimulatorProfile() { return simulatorProfiles().front(); }

}  // namespace qv::sim
