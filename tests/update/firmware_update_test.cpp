// The whole firmware update and the check, through the simulated controller
// and the local HTTPS firmware server, with the update's waits on a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controller_simulator.h"
#include "device/controller_link.h"
#include "device/log_console.h"
#include "device/status_commands.h"
#include "simulated_backend.h"
#include "support/environment.h"
#include "support/firmware_server.h"
#include "support/temp_dir.h"
#include "update/server_request.h"
#include "update/update_check.h"
#include "update/update_procedure.h"

namespace qv {
namespace {

using std::chrono::milliseconds;

// The password is both what the local server is started with and what useServer hands to the
// client, so logins succeed. Its odd spelling lets the last test search logs and files for the
// fragment "Zq7" without chance hits.
const char* const kPassword = "Zq7-unmistakable-Pw";

class FirmwareUpdate : public ::testing::Test {
protected:
    // One server process serves the whole suite, so a test that must show that nothing was sent
    // compares the request log before and after instead of expecting it to be empty.
    static void SetUpTestSuite() { server = new test::FirmwareServerProcess(kPassword); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(server->ready()) << "the local firmware server did not start";
        useServer("demo");
        // The update clock is global, so it is copied before its functions are replaced and
        // TearDown can put it back for later tests.
        savedClock = updateClock();
        // Sleeping returns at once, but it records the wait and moves fakeNow, which attach also
        // gives the simulator as its clock. Without that step forward the simulated loader would
        // never come due, however often the update polls for it.
        updateClock().sleep = [this](milliseconds duration) {
            sleeps.push_back(duration.count());
            fakeNow += duration;
        };
        // Month, hour, minute and second stay zero, giving a fixed moment, so the note's file name
        // can be written out in the first test.
        updateClock().localTime = [] {
            std::tm time{};
            time.tm_year = 2025 - 1900;
            time.tm_mday = 1;
            return time;
        };
        setLogConsoleObserver([this](const std::string& line) { logged += line; });
    }

    // The log observer and the sleep function capture this fixture, and so does the simulator's
    // clock behind the backend. All three are detached here, before the fixture's members are
    // destroyed.
    void TearDown() override {
        setLogConsoleObserver({});
        updateClock() = savedClock;
        ControllerLink::instance().setBackend(nullptr);
        // The cancel flag is shared by the process and one test leaves it set; cleared here, it
        // cannot end the requests of the next test.
        serverRequestsCancelled().store(false);
    }

    // An empty address means the local server. The user name also selects the server's behaviour:
    // the "fault-..." names make it reply wrongly or stall, while "demo" gets usable images.
    void useServer(const std::string& user, const std::string& address = "") {
        FirmwareServerSettings settings;
        settings.baseAddress = address.empty() ? server->baseAddress() : address;
        settings.user = user;
        settings.caFile = server->caFile();
        settings.passwordSource = [] { return std::string(kPassword); };
        settings.connectTimeoutSeconds = 5;
        // This limit runs in real time, as the fake clock replaces only the update's sleep and
        // local time; a small value keeps the stalled-server test short.
        settings.lowSpeedSeconds = 2;
        setFirmwareServerSettings(settings);
    }

    // A controller of `profile`, attached as the main window would find it.
    void attach(const std::string& profile) {
        // Each call builds a new simulator and a new state, so faults, committed images and counts
        // from an earlier round in the same test do not carry over.
        simulator = std::make_shared<sim::ControllerSimulator>(*sim::findSimulatorProfile(profile));
        simulator->setClock([this] { return fakeNow; });
        simulator->setLoaderDelay(milliseconds(1500));
        ControllerLink::instance().setBackend(std::make_unique<SimulatedBackend>(simulator));
        state = std::make_unique<ControllerState>();
        // These texts stand for the versions known at start-up. The first test finds them again in
        // the saved note and as the VERSION of its two firmware requests.
        state->userVersionText = "1.5";
        state->coreVersionText = "2.3";
        // The identity is read only after a status came back, and the backend must be set before
        // either call.
        if (readStatus(*state) > 0) {
            readIdentity(*state);
        }
        // The exchange above is dropped from the record, so count sees only reports that the test
        // itself causes.
        simulator->clearLog();
    }

    // Counts reports sent to the controller whose second byte is the given code; replies carrying
    // the same byte are left out.
    int count(int code) {
        int n = 0;
        for (const sim::ReportRecord& record : simulator->log()) {
            n += record.toDevice && record.bytes[1] == code ? 1 : 0;
        }
        return n;
    }

    // The decoded bytes in the slot, cut to imageLength, for comparing with what the simulator
    // committed.
    std::vector<std::uint8_t> sentImage(const FirmwareImageSlot& slot) {
        return std::vector<std::uint8_t>(slot.image(), slot.image() + slot.imageLength);
    }

    static test::FirmwareServerProcess* server;
    test::TempWorkDir dir;
    UpdateClock savedClock;
    milliseconds fakeNow{0};
    std::vector<long> sleeps;
    std::string logged;
    std::shared_ptr<sim::ControllerSimulator> simulator;
    std::unique_ptr<ControllerState> state;
};

test::FirmwareServerProcess* FirmwareUpdate::server = nullptr;

TEST_F(FirmwareUpdate, BothImagesOnAUserPlusCoreController) {
    attach("qvb-r3");
    ASSERT_TRUE(state->userPlusCore);
    EXPECT_TRUE(runUpdate(*state));
    EXPECT_EQ(state->updateState.load(), 64);
    EXPECT_EQ(state->updateStage, 0);
    // A finished update leaves the controller marked absent and the link closed, so the status
    // read further down has to reach the restarted device anew.
    EXPECT_FALSE(state->present);
    EXPECT_FALSE(ControllerLink::instance().isOpen());
    // The argument of committedImage picks the image: false for the user one, true for the core
    // one.
    EXPECT_EQ(simulator->committedImage(false), sentImage(state->userImage));
    EXPECT_EQ(simulator->committedImage(true), sentImage(state->coreImage));
    EXPECT_GT(state->userImage.imageLength, 7000);
    // The simulator restarts with the versions of the images it committed.
    fakeNow += milliseconds(5000);
    // A fresh state makes sure that 2.7 and 3.1 are read from the device and are not left over
    // from before the update.
    auto after = std::make_unique<ControllerState>();
    ASSERT_EQ(readStatus(*after), 1);
    EXPECT_EQ(after->userVersionMajor, 2);
    EXPECT_EQ(after->userVersionMinor, 7);
    EXPECT_EQ(after->coreVersionMajor, 3);
    EXPECT_EQ(after->coreVersionMinor, 1);
    // The loader was looked for every 50 ms until it came back (1.5 s
    // after the switch), then each image waited for its copy status.
    std::vector<long> waits(30, 50);
    // The 30 polls of 50 ms add up to the 1500 ms loader delay set in attach; changing that delay
    // changes the number of polls expected here. The two waits of 1000 ms follow, one for each
    // image.
    waits.insert(waits.end(), {1000, 1000});
    EXPECT_EQ(sleeps, waits);
    EXPECT_NE(logged.find("copy tmp bin OK\n"), std::string::npos);
    // The note says which controller it was taken from: where it is plugged in.
    EXPECT_EQ(dir.readFile("confback/qvctrl202511000.conf"),
              test::platformText("customer = Disable\nUSER_VER = 1.5\nCORE_VER = 2.3\nCONTROLLER = sim-port:1"));
    // The server was asked for the user image with the start-up version, then the core one.
    const std::string requests = server->requestLog();
    EXPECT_NE(requests.find(R"("REQ": "FIRMWARE", "PRODUCTLINE": "QVB", "PRODUCTRELEASE": "R3", "FIRMWARENAME": "QVBR3", "PCBID": "ffff", "TYPE": "user", "VERSION": "1.5")"),
              std::string::npos);
    EXPECT_NE(requests.find(R"("TYPE": "core", "VERSION": "2.3")"), std::string::npos);
}

// Without userPlusCore no core image may be committed, yet the run still ends in the same success
// state, 64.
TEST_F(FirmwareUpdate, UserImageOnlyWithoutTheCoreMark) {
    attach("qvb-r2");
    ASSERT_FALSE(state->userPlusCore);
    EXPECT_TRUE(runUpdate(*state));
    EXPECT_EQ(state->updateState.load(), 64);
    EXPECT_EQ(simulator->committedImage(false), sentImage(state->userImage));
    EXPECT_TRUE(simulator->committedImage(true).empty());
    // The "old" family endpoint and its short body.
    EXPECT_NE(server->requestLog().find(R"("path": "/?q=qvfirmware/jsonget_r3")"), std::string::npos);
}

TEST_F(FirmwareUpdate, AlreadyInTheLoaderNeedsNoSwitchAndNoWait) {
    attach("loader");
    ASSERT_EQ(state->deviceKind, 9);
    EXPECT_TRUE(runUpdate(*state));
    EXPECT_EQ(state->updateState.load(), 64);
    // With the loader already running, neither the 0x59 request nor one 50 ms poll may show up.
    EXPECT_EQ(count(0x59), 0);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 50), 0);
}

TEST_F(FirmwareUpdate, TheOldLoaderIsUpdatedWithoutAnIdentityExchange) {
    attach("old-loader");
    ASSERT_EQ(state->deviceKind, 10);
    EXPECT_TRUE(runUpdate(*state));
    EXPECT_EQ(state->updateState.load(), 64);
    // No 0x5D identity request is sent to this loader, yet product line and release must still be
    // filled in.
    EXPECT_EQ(count(0x5D), 0);
    EXPECT_EQ(state->productLine, "QVB");
    EXPECT_EQ(state->productRelease, "R2");
}

// One row of the failure table. Server faults are chosen through the user name, device faults
// through the function, which runs after attach so that the first status exchange still works.
struct FailureCase {
    const char* name;
    const char* profile;
    const char* user;
    std::function<void(sim::ControllerSimulator&)> fault;
    int state;
    int stage;
    std::vector<int> notSent;  // request codes that must not appear
};

TEST_F(FirmwareUpdate, EachFailureLeavesItsStateAndStage) {
    const auto none = [](sim::ControllerSimulator&) {};
    // The codes in notSent belong to steps beyond the failure and prove that the run stopped
    // there. In the first row only the core image is bad, yet 0x0B, 0x0C and 0x0D are all absent:
    // both images must pass before anything is written. In the "block write" row 0x0C fails, so
    // the read-back 0x5A must not follow. The loader delay of one hour costs no real time, as the
    // waits only move fakeNow.
    const FailureCase cases[] = {
        {"core image fails its checksum", "qvb-r3", "fault-core-checksum", none, 5, 11, {0x0B, 0x0C, 0x0D}},
        {"user image with a wrong marker", "qvb-r3", "fault-marker", none, 5, 11, {0x0B}},
        {"lower-case hex", "qvb-r3", "fault-lowercase", none, 5, 11, {0x0B}},
        {"ver before data", "qvb-r3", "fault-ver-before-data", none, 5, 11, {0x0B}},
        {"a 404 page", "qvb-r3", "fault-404", none, 5, 11, {0x0B}},
        {"a text of 20479 characters", "qvb-r2", "fault-text-20479", none, 7, 1, {0x0B}},
        {"the loader never reappears", "qvb-r3", "demo",
         [](sim::ControllerSimulator& s) { s.setLoaderDelay(std::chrono::hours(1)); }, 6, 3, {0x5D, 0x0B}},
        {"block write", "qvb-r3", "demo", [](sim::ControllerSimulator& s) { s.failCommand(0x0C); }, 6, 5, {0x5A}},
        {"read-back", "qvb-r3", "demo", [](sim::ControllerSimulator& s) { s.failCommand(0x5A); }, 6, 6, {0x0D}},
        {"read-back differs", "qvb-r3", "demo", [](sim::ControllerSimulator& s) { s.corruptReadBackAt(100); },
         6, 9, {0x0D}},
        {"commit", "qvb-r3", "demo", [](sim::ControllerSimulator& s) { s.failCommandWithArgument(0x0D, 3); }, 6,
         7, {0x5C}},
        {"finish", "qvb-r3", "demo", [](sim::ControllerSimulator& s) { s.failCommandWithArgument(0x0D, 4); }, 6,
         8, {}},
        {"no controller", "qvb-r3", "demo", [](sim::ControllerSimulator& s) { s.unplug(); }, 8, 4, {0x59, 0x5D}},
        {"the loader does not answer its identity", "loader", "demo",
         [](sim::ControllerSimulator& s) { s.failCommand(0x5D); }, 9, 0, {0x0B}},
    };
    for (const FailureCase& c : cases) {
        useServer(c.user);
        attach(c.profile);
        c.fault(*simulator);
        // The link was already in use when the fault unplugged the device, so it is closed and
        // opened again to let it find the controller gone before the update starts.
        if (std::string(c.name) == "no controller") {
            ControllerLink::instance().closeLink();
            ControllerLink::instance().openLink(*state);
        }
        EXPECT_FALSE(runUpdate(*state)) << c.name;
        EXPECT_EQ(state->updateState.load(), c.state) << c.name;
        EXPECT_EQ(state->updateStage, c.stage) << c.name;
        for (int code : c.notSent) {
            EXPECT_EQ(count(code), 0) << c.name << " sent " << code;
        }
    }
    // The log gathers the output of all rows; this text comes from the row that corrupts the
    // read-back at 100, and shows that the position of the difference is reported.
    EXPECT_NE(logged.find("i=100 , "), std::string::npos);
}

// The other side of the limit in the failure table: 20479 characters end in state 7, one more is
// enough.
TEST_F(FirmwareUpdate, ATextOf20480CharactersIsAccepted) {
    useServer("fault-text-20480");
    attach("qvb-r2");
    EXPECT_TRUE(runUpdate(*state));
    EXPECT_EQ(state->updateState.load(), 64);
    EXPECT_EQ(state->userImage.textLength, 20480);
}

TEST_F(FirmwareUpdate, AnUnreachableServerIsANetworkFailure) {
    useServer("demo", "https://127.0.0.1:9");
    attach("qvb-r3");
    EXPECT_FALSE(runUpdate(*state));
    EXPECT_EQ(state->updateState.load(), 5);
    // Stage 10 means that no reply came at all; the failure table expects stage 11 for replies
    // that arrive but cannot be used, the 404 page among them.
    EXPECT_EQ(state->updateStage, 10);
    EXPECT_EQ(count(0x0B), 0);
}

TEST_F(FirmwareUpdate, TheCheck) {
    // The server offers 2.7. Against 3.0 that is no update although 7 is greater than 0, so the
    // major number has to be compared first. The 0.9 row starts from 0.0, where 0.9 would count as
    // newer, and still must end as a network error.
    const struct {
        const char* name;
        const char* user;
        std::string address;
        bool trustedCa;
        int userMajor, userMinor;
        int result;
    } cases[] = {
        {"a newer version", "demo", "", true, 1, 5, kUpdateAvailable},
        {"the same version", "demo", "", true, 2, 7, kUpdateUpToDate},
        {"an older version", "demo", "", true, 3, 0, kUpdateUpToDate},
        {"a newer minor", "demo", "", true, 2, 6, kUpdateAvailable},
        {"0.9 is no version", "fault-old-version", "", true, 0, 0, kUpdateNetworkError},
        {"a 404 page", "fault-404", "", true, 1, 5, kUpdateNetworkError},
        {"unreachable", "demo", "https://127.0.0.1:9", true, 1, 5, kUpdateNetworkError},
        {"an untrusted certificate", "demo", "", false, 1, 5, kUpdateNetworkError},
    };
    for (const auto& c : cases) {
        if (!c.trustedCa && test::underWine()) {
            // Wine's Schannel checks no chain against the system's store.
            continue;
        }
        useServer(c.user, c.address);
        // This has to come after useServer, which sets the CA file again and thereby also undoes
        // the change for the next row.
        if (!c.trustedCa) {
            FirmwareServerSettings settings = firmwareServerSettings();
            settings.caFile.clear();  // the system's CAs: the throwaway CA is not among them
            setFirmwareServerSettings(settings);
        }
        attach("qvb-r3");
        // The row's version replaces the one attach read from the simulator.
        state->userVersionMajor = c.userMajor;
        state->userVersionMinor = c.userMinor;
        state->updateState.store(1);
        checkForUpdate(*state, state->userVersionMajor, state->userVersionMinor);
        EXPECT_EQ(state->updateState.load(), c.result) << c.name;
    }
    // A product not identified still asks, in the long form, with empty items.
    useServer("demo");
    // No status or identity was read into this state, so the product items go out empty and the
    // version as "0".
    auto unknown = std::make_unique<ControllerState>();
    checkForUpdate(*unknown, 0, 0);
    EXPECT_NE(server->requestLog().find(
                  R"("PRODUCTLINE": "", "PRODUCTRELEASE": "", "FIRMWARENAME": "", "PCBID": "ffff", "TYPE": "user", "VERSION": "0")"),
              std::string::npos);
}

TEST_F(FirmwareUpdate, AStalledServerEndsWithinTheLimits) {
    useServer("fault-stall");
    attach("qvb-r3");
    checkForUpdate(*state, state->userVersionMajor, state->userVersionMinor);
    EXPECT_EQ(state->updateState.load(), kUpdateNetworkError);
    EXPECT_NE(logged.find("Operation too slow"), std::string::npos) << logged.substr(0, 2000);
}

TEST_F(FirmwareUpdate, ACancelledTransferEndsAtOnce) {
    useServer("fault-stall");
    attach("qvb-r3");
    // The flag is set before the request starts, and against a stalled server, so a nonzero result
    // is expected without a reply.
    serverRequestsCancelled().store(true);
    EXPECT_NE(serverRequest(state->userImage, "VERSION", "QVB", "R3", "QVBR3", "user", "0", *state), 0);
}

TEST_F(FirmwareUpdate, ARequestThatWouldChangeItsMeaningIsNotSent) {
    // The user name carries a comma and a colon, which would add a second REQ item to the request.
    // The unchanged server log shows that it was refused before sending, and the client's log has
    // to name the field.
    const std::string before = server->requestLog();
    useServer("demo,REQ:FIRMWARE");
    attach("qvb-r3");
    checkForUpdate(*state, state->userVersionMajor, state->userVersionMinor);
    EXPECT_EQ(state->updateState.load(), kUpdateNetworkError);
    EXPECT_EQ(server->requestLog(), before);
    EXPECT_NE(logged.find("USERNAME"), std::string::npos);
}

// A normal run keeps the exchange's trace out of the log; asked for, it has
// the request's headers.
TEST_F(FirmwareUpdate, TheExchangeIsTracedOnlyWhenAskedFor) {
    for (const bool traced : {false, true}) {
        FirmwareServerSettings settings = firmwareServerSettings();
        settings.traceTransfers = traced;
        setFirmwareServerSettings(settings);
        attach("qvb-r3");
        // Cleared after attach, so that only the output of this check is judged.
        logged.clear();
        checkForUpdate(*state, state->userVersionMajor, state->userVersionMinor);
        EXPECT_EQ(state->updateState.load(), kUpdateAvailable) << traced;
        // One comparison covers both rounds: the request line must be present with tracing and
        // absent without it.
        EXPECT_EQ(logged.find("POST /") != std::string::npos, traced) << logged.substr(0, 2000);
        EXPECT_EQ(logged.find(kPassword), std::string::npos);
    }
}

TEST_F(FirmwareUpdate, ThePasswordIsNeverWrittenOrLogged) {
    {
        // The trace is where a leak would show.
        FirmwareServerSettings settings = firmwareServerSettings();
        settings.traceTransfers = true;
        setFirmwareServerSettings(settings);
    }
    attach("qvb-r3");
    checkForUpdate(*state, state->userVersionMajor, state->userVersionMinor);
    ASSERT_EQ(state->updateState.load(), kUpdateAvailable);
    // The full update runs as well because it writes files into the work folder, which are
    // searched below.
    ASSERT_TRUE(runUpdate(*state));
    FirmwareServerSettings settings = firmwareServerSettings();
    ASSERT_TRUE(settings.traceTransfers);
    // This second password also contains "Zq7", so the same searches cover it even though its
    // colon keeps it from being sent.
    settings.passwordSource = [] { return std::string("pass:word-Zq7"); };
    setFirmwareServerSettings(settings);
    checkForUpdate(*state, state->userVersionMajor, state->userVersionMinor);  // refused for its ':' and logged by field name
    EXPECT_FALSE(logged.empty());
    EXPECT_EQ(logged.find(kPassword), std::string::npos);
    // Searching for the fragment also catches a password that was cut short or written only in
    // part.
    EXPECT_EQ(logged.find("Zq7"), std::string::npos);
    EXPECT_NE(logged.find("PASSWORD"), std::string::npos);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (entry.is_regular_file()) {
            // readFile takes names relative to the work folder, hence the conversion.
            EXPECT_EQ(dir.readFile(std::filesystem::relative(entry.path(), dir.path()).string()).find("Zq7"),
                      std::string::npos)
                << entry.path();
        }
    }
    // The server saw the right password, and its log keeps none.
    EXPECT_NE(server->requestLog().find(R"("password_ok": true)"), std::string::npos);
    EXPECT_EQ(server->requestLog().find("Zq7"), std::string::npos);
}

}  // namespace
}  // namespace qv
