/*
 * Checks how a device selection text, as QVCTRL_DEVICE holds it, becomes the backend the program
 * talks to. parseDeviceSelection turns the text into a selection (kind, profile, options or an
 * error message), and createBackend turns that into an object, or null when the selection is
 * invalid. Most tests stop after one of these two steps; the calibration test goes on to run
 * commands through the backend. Environment variables and the ControllerLink instance are shared
 * by the whole process, so tests that change them here clear them after use.
 */
#include "device/platform_error.h"
#include "backends/backend_selection.h"
#include "device/transfer_commands.h"
#include "device/controller_state.h"
#include "device/controller_link.h"

#include <gtest/gtest.h>

#include "support/environment.h"
#ifndef _WIN32
#include <unistd.h>
#endif


#include <cerrno>
#include <cstdlib>

#include "backends/recorded_backend.h"
#include "device/hidapi_backend.h"
#include "simulated_backend.h"

namespace qv {
namespace {

struct SelectionCase {
    const char* value;  // null: unset
    DeviceSelection::Kind kind;
    const char* profile;
};

TEST(BackendSelection, ParsesTheVariable) {
    // Matching is exact: another case ("HID") or a trailing blank ("hid ") is refused. Without a
    // profile the simulator takes qvb-r3, even when options follow, as in "simulator,latency=1ms".
    // One bad part refuses the whole value: an unknown profile, an unknown option, a trailing
    // comma, or a latency in a unit other than us or ms.
    const SelectionCase cases[] = {
        {nullptr, DeviceSelection::Hardware, ""},
        {"", DeviceSelection::Hardware, ""},
        {"hid", DeviceSelection::Hardware, ""},
        {"simulator", DeviceSelection::Simulator, "qvb-r3"},
        {"simulator:qvb-r2", DeviceSelection::Simulator, "qvb-r2"},
        {"simulator:old-loader", DeviceSelection::Simulator, "old-loader"},
        {"simulator:", DeviceSelection::Invalid, ""},
        {"simulator:nope", DeviceSelection::Invalid, ""},
        {"HID", DeviceSelection::Invalid, ""},
        {"sim", DeviceSelection::Invalid, ""},
        {"hid ", DeviceSelection::Invalid, ""},
        {"simulator,latency=1ms", DeviceSelection::Simulator, "qvb-r3"},
        {"simulator:qva-r1,latency=250us,open-error=busy", DeviceSelection::Simulator, "qva-r1"},
        {"simulator:qvb-r3,", DeviceSelection::Invalid, ""},
        {"simulator:qvb-r3,latency=1s", DeviceSelection::Invalid, ""},
        {"simulator:qvb-r3,latency=ms", DeviceSelection::Invalid, ""},
        {"simulator:qvb-r3,speed=fast", DeviceSelection::Invalid, ""},
        {"simulator:nope,latency=1ms", DeviceSelection::Invalid, ""},
        {"simulator:qvb-r2,after-update=stays-in-loader", DeviceSelection::Simulator, "qvb-r2"},
        {"simulator,after-update=old-version,loader-delay=0ms", DeviceSelection::Simulator, "qvb-r3"},
        {"simulator,after-update=broken", DeviceSelection::Invalid, ""},
        {"simulator,after-update=", DeviceSelection::Invalid, ""},
        {"simulatorx", DeviceSelection::Invalid, ""},
        {"shared", DeviceSelection::Shared, ""},
        {"shared:/run/user/1000/qvctrl-sim.sock", DeviceSelection::Shared, ""},
        {"shared:", DeviceSelection::Invalid, ""},
        {"sharedx", DeviceSelection::Invalid, ""},
    };
    for (const SelectionCase& c : cases) {
        const DeviceSelection selection = parseDeviceSelection(c.value);
        // A std::string must not be built from a null pointer, so the unset case gets a label of
        // its own.
        const std::string shown = c.value ? c.value : "(unset)";
        EXPECT_EQ(selection.kind, c.kind) << shown;
        // Compared for refused values too: "simulator:nope" must leave the profile empty rather
        // than keep the unknown name.
        EXPECT_EQ(selection.profile, c.profile) << shown;
    }
}

TEST(BackendSelection, SharedTakesItsSocket) {
#ifdef _WIN32
    GTEST_SKIP() << "the simulated controllers' service speaks over a Unix socket";
#else
    EXPECT_EQ(parseDeviceSelection("shared:/tmp/s.sock").socketPath, "/tmp/s.sock");
    // The socket path is settled while parsing, so each change of the environment has to come
    // before the parse that should see it.
    test::setEnv("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(parseDeviceSelection("shared").socketPath, "/run/user/4242/qvctrl-sim.sock");
    test::unsetEnv("XDG_RUNTIME_DIR");
    EXPECT_EQ(parseDeviceSelection("shared").socketPath, "/tmp/qvctrl-sim-" + std::to_string(getuid()) + ".sock");
    // Nothing listens there: no controller, and no fall-back to another backend.
    auto backend = createBackend(parseDeviceSelection("shared:/nonexistent/socket"));
    // An absent service does not stop the backend from being created; it shows first in enumerate,
    // which returns false instead of succeeding with an empty list.
    ASSERT_NE(backend, nullptr);
    std::vector<HidInterfaceInfo> listed;
    EXPECT_FALSE(backend->enumerate(listed));
    EXPECT_TRUE(listed.empty());
#endif
}

// What is wrong with a recording to replay, or one to make, is handed back
// for the window to show (its standard error is seen by nobody).
TEST(BackendSelection, RecordingProblemsAreHandedBack) {
    std::string problem;
    EXPECT_EQ(createBackend(parseDeviceSelection("replay:/nonexistent/session.rec"), &problem), nullptr);
    EXPECT_EQ(problem, "/nonexistent/session.rec cannot be read");

    test::setEnv("QVCTRL_RECORD", "/nonexistent/folder/x.rec");
    // Emptied so that the text from the replay above cannot pass for this call's message.
    problem.clear();
    std::unique_ptr<HidBackend> kept = recordingFromEnvironment(createBackend(parseDeviceSelection("simulator")), &problem);
    // Cleared once the call has read it, so that later code in this process does not try to
    // record.
    test::unsetEnv("QVCTRL_RECORD");
    EXPECT_NE(dynamic_cast<SimulatedBackend*>(kept.get()), nullptr);  // used as it is, unrecorded
    EXPECT_EQ(problem, "QVCTRL_RECORD: /nonexistent/folder/x.rec cannot be written: No such file or directory; "
                       "nothing is recorded");
}

TEST(BackendSelection, SimulatorOptionsReachTheSimulator) {
    const DeviceSelection selection = parseDeviceSelection("simulator:qva-r1,latency=2ms,open-error=permission");
    // Latency is kept in microseconds whatever the unit: 2ms becomes 2000, 300us stays 300, and no
    // option gives 0.
    EXPECT_EQ(selection.latencyMicroseconds, 2000);
    EXPECT_EQ(selection.openError, permissionDeniedError());
    auto backend = createBackend(selection);
    auto* simulated = dynamic_cast<SimulatedBackend*>(backend.get());
    ASSERT_NE(simulated, nullptr);
    EXPECT_EQ(simulated->simulator().openError(), permissionDeniedError());
    EXPECT_EQ(parseDeviceSelection("simulator,latency=300us").latencyMicroseconds, 300);
    EXPECT_EQ(parseDeviceSelection("simulator").latencyMicroseconds, 0);
    // The step is a bare number within bounds: 0 and 201 fall outside them, "5ms" carries a unit,
    // and the last has no value.
    for (const char* refused : {"simulator,calibration-step=0", "simulator,calibration-step=201",
                                "simulator,calibration-step=5ms", "simulator,calibration-step="}) {
        EXPECT_EQ(parseDeviceSelection(refused).kind, DeviceSelection::Invalid) << refused;
    }
}

// A calibration at a pace a person can follow: the touch on each target
// grows by the step asked for at every progress read.
TEST(BackendSelection, ACalibrationWalksAtTheStepAskedFor) {
    ControllerLink& link = ControllerLink::instance();
    link.setBackend(createBackend(parseDeviceSelection("simulator,calibration-step=2")));
    auto state = std::make_unique<ControllerState>();
    ASSERT_EQ(startCalibration(*state), 1);
    std::vector<int> progress;
    for (int read = 0; read < 3; ++read) {
        ASSERT_EQ(readCalibrationProgress(*state), 1);
        progress.push_back(state->calibrationProgress);
    }
    // The link outlives this test, so the simulator is taken out of it before the result is
    // compared.
    link.setBackend(nullptr);
    // The first read reports the touch before it has grown; with a step of 2, three reads give 0,
    // 2 and 4.
    EXPECT_EQ(progress, (std::vector<int>{0, 2, 4}));
}

TEST(BackendSelection, InvalidValueNamesTheAcceptedValues) {
    const DeviceSelection selection = parseDeviceSelection("usb");
    ASSERT_EQ(selection.kind, DeviceSelection::Invalid);
    for (const char* expected : {"QVCTRL_DEVICE=\"usb\"", "hid", "simulator", "simulator:PROFILE",
                                 "qvb-r3", "old-loader"}) {
        EXPECT_NE(selection.error.find(expected), std::string::npos) << expected;
    }
}

TEST(BackendSelection, AnOutsideValueIsCutAndEscapedBeforeItIsShown) {
    // Quotes, backslashes and bytes outside printable ASCII become \x and two hex digits, byte by
    // byte, so the two UTF-8 bytes of an accented letter give two escapes. The cut at 40 counts
    // input bytes, not shown characters: 5000 control bytes give 40 escapes, 160 characters, then
    // "...".
    const std::pair<std::string, std::string> cases[] = {
        {"usb", "usb"},
        {"a\x1b[31mred", "a\\x1b[31mred"},
        {std::string("nul\0in", 6), "nul\\x00in"},
        {"line\nbreak\r", "line\\x0abreak\\x0d"},
        {"quote\"back\\", "quote\\x22back\\x5c"},
        {"caf\xc3\xa9", "caf\\xc3\\xa9"},
        {std::string(40, 'x'), std::string(40, 'x')},
        {std::string(41, 'x'), std::string(40, 'x') + "..."},
        {std::string(5000, '\x07'), [] {
             std::string s;
             for (int i = 0; i < 40; ++i) s += "\\x07";
             return s + "...";
         }()},
    };
    for (const auto& [value, shown] : cases) {
        EXPECT_EQ(displayableValue(value), shown);
        const DeviceSelection selection = parseDeviceSelection(value.c_str());
        // c_str() ends at the first NUL, so for "nul\0in" the parser sees only "nul". The expected
        // text is therefore built from the same shortened value, not from `shown`.
        EXPECT_NE(selection.error.find("=\"" + displayableValue(value.c_str()) + "\""),
                  std::string::npos);
        for (const char c : selection.error) {
            // Holds whether char is signed or not: a byte from 0x80 up is either negative or above
            // 0x7E, and fails both ways.
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << static_cast<int>(c);
        }
    }
}

TEST(BackendSelection, CreatesTheChosenBackend) {
    EXPECT_NE(dynamic_cast<HidapiBackend*>(createBackend(parseDeviceSelection("hid")).get()), nullptr);
    auto simulated = createBackend(parseDeviceSelection("simulator:qva-r1"));
    // A borrowed pointer: `simulated` owns the backend and must live as long as it is used.
    auto* backend = dynamic_cast<SimulatedBackend*>(simulated.get());
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->simulator().profile().name, "qva-r1");
    EXPECT_EQ(createBackend(parseDeviceSelection("bogus")), nullptr);
}

TEST(BackendSelection, UnknownValueIsReportedOnStandardErrorAndGivesNoBackend) {
    // The statement runs in a child process, so neither the variable nor the exit reaches the
    // other tests. Exit code 0 stands for a null backend, and the text is matched against the
    // child's standard error.
    EXPECT_EXIT(
        {
            test::setEnv("QVCTRL_DEVICE", "bogus");
            std::exit(createBackendFromEnvironment() == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "QVCTRL_DEVICE=\"bogus\" is not understood. Accepted values");
}

}  // namespace
}  // namespace qv
