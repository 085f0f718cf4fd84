// qvctrl-cli update: what is checked before the controller is switched into
// its loader, https only, the transfer deadline, and the real program holding
// termination signals while firmware is written.
#include <gtest/gtest.h>

#include <curl/curl.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include "cli/cli.h"
#include "support/child_process.h"
#include "support/cli_run.h"
#include "support/firmware_image.h"
#include "support/firmware_server.h"
#include "support/simulated_controller.h"
#include "support/temp_dir.h"
#include "update/server_request.h"
#include "update/update_procedure.h"

namespace qv {
namespace {

using test::Result;
using test::run;
using test::SimulatedController;

// The server process is started with this password and settingsFor hands out the same one, so a
// login fails only where a case changes it. The last test searches the program's error output for
// this exact text, so it must stay a string that normal messages would not contain.
const char* const kPassword = "update-test-Pw";

// A plain TCP listener on 127.0.0.1 that counts the connections made to it.
class PlainListener {
public:
    // The address starts zeroed and its port is never set, so bind asks for port 0 and the system
    // picks a free one. getsockname then reads the chosen port back, so it has to come after bind.
    // The port is kept in host byte order, ready to be put into a URL.
    PlainListener() {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        // Non-blocking mode is what lets connections() end: its accept loop stops when the queue
        // is empty, where a blocking socket would wait for a client that never comes. The other
        // branch asks for the same with SOCK_NONBLOCK.
        u_long nonBlocking = 1;
        ioctlsocket(fd_, FIONBIO, &nonBlocking);
        int length = 0;
#else
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        socklen_t length = 0;
#endif
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // The system completes a connection into this queue without accept being called, so a
        // client that connects during a test is still there to be counted at its end.
        listen(fd_, 8);
        // getsockname reads the length as the size of the buffer and overwrites it with the size
        // used, so it must be set before the call.
        length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~PlainListener() { closeSocket(fd_); }
    int port() const { return port_; }
    // Accepts and closes what is waiting, so the queue is empty afterwards and a second call
    // counts only newer connections. With two clients waiting it returns 2, then 0. A failed
    // accept ends the loop, which is also how an empty queue shows itself.
    int connections() {
        int count = 0;
        for (auto client = accept(fd_, nullptr, nullptr); isSocket(client); client = accept(fd_, nullptr, nullptr)) {
            closeSocket(client);
            ++count;
        }
        return count;
    }

private:
#ifdef _WIN32
    using Socket = SOCKET;
    // SOCKET is an unsigned type, so the test for a non-negative value used in the other branch
    // would hold for INVALID_SOCKET too.
    static bool isSocket(Socket s) { return s != INVALID_SOCKET; }
    static void closeSocket(Socket s) { closesocket(s); }
#else
    using Socket = int;
    static bool isSocket(Socket s) { return s >= 0; }
    static void closeSocket(Socket s) { close(s); }
#endif
    Socket fd_;
    int port_ = 0;
};

// One firmware server process serves the whole suite, while the folder, the saved clock and the
// server settings belong to a single test. The clock and the settings are global to the process,
// so SetUp puts them in a known state and TearDown puts the clock back and clears the settings.
class CliUpdate : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new test::FirmwareServerProcess(kPassword); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so a server that did not start is
        // reported as such and not as a row of failed updates.
        ASSERT_TRUE(server->ready());
        // The clock must be copied before its sleep is replaced, or TearDown would put the
        // replacement back. With the empty sleep the update's waits return at once and the tests
        // do not spend real time on them.
        saved = updateClock();
        updateClock().sleep = [](std::chrono::milliseconds) {};
        useServer("demo");
    }
    void TearDown() override {
        updateClock() = saved;
        setFirmwareServerSettings({});
    }
    // Gives a complete, working set of settings by value. A case takes its own copy and spoils one
    // field, so what fails is that field and nothing left by an earlier case. Time limits are not
    // set here and keep their defaults.
    static FirmwareServerSettings settingsFor(const std::string& user) {
        FirmwareServerSettings settings;
        settings.baseAddress = server->baseAddress();
        settings.user = user;
        settings.caFile = server->caFile();
        settings.passwordSource = [] { return std::string(kPassword); };
        return settings;
    }
    static void useServer(const std::string& user) { setFirmwareServerSettings(settingsFor(user)); }

    static test::FirmwareServerProcess* server;
    // Tests write files through this folder and then name them to the command by bare names such
    // as user.hex, so they depend on it being the working directory while the test runs.
    test::TempWorkDir dir;
    UpdateClock saved;
};

test::FirmwareServerProcess* CliUpdate::server = nullptr;

std::string lowerCase(std::string text) {
    // The parameter is an unsigned char because tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Every case fails before the loader switch: the controller never saw it,
// and stays as usable as it was.
TEST_F(CliUpdate, WhatCanFailWithoutTheControllerFailsBeforeTheLoaderSwitch) {
    std::string brokenChecksum = test::imageText(3, 4, 8000);
    // The replacement always differs from what was there: an A becomes B, anything else becomes A.
    // It is still an upper-case letter and the length stays the same, so the case reaches the
    // checksum test and is not refused earlier for lower-case text or size.
    brokenChecksum[30] = brokenChecksum[30] == 'A' ? 'B' : 'A';
    // Must be declared before the table, because the plain http and redirect cases capture it by
    // reference and ask for its port when they run.
    PlainListener listener;
    const struct {
        const char* name;
        const char* profile;
        std::vector<std::string> args;
        // Prepares the folder or spoils the settings just before the run. It is null where the
        // missing file is itself the case, so the loop tests it before calling.
        std::function<void(test::TempWorkDir&, FirmwareServerSettings&)> setUp;
        int code;
        const char* says;
    } cases[] = {
        {"missing image file", "qvb-r2", {"update", "--image", "nothing.hex"}, nullptr, cli::kFileError,
         "does not exist"},
        {"a folder as image", "qvb-r2", {"update", "--image", "folder.hex"},
         [](auto& d, auto&) { std::filesystem::create_directory(d.path() + "/folder.hex"); }, cli::kFileError,
         "is not a file"},
        {"garbage", "qvb-r2", {"update", "--image", "user.hex"},
         [](auto& d, auto&) { d.writeFile("user.hex", "hello, world\n"); }, cli::kServerError,
         "not a firmware image"},
        {"empty file", "qvb-r2", {"update", "--image", "user.hex"},
         [](auto& d, auto&) { d.writeFile("user.hex", ""); }, cli::kServerError, "not a firmware image"},
        {"lower-case text", "qvb-r2", {"update", "--image", "user.hex"},
         [](auto& d, auto&) { d.writeFile("user.hex", lowerCase(test::imageText(3, 4, 8000))); },
         cli::kServerError, "lower-case"},
        {"wrong checksum", "qvb-r2", {"update", "--image", "user.hex"},
         [&](auto& d, auto&) { d.writeFile("user.hex", brokenChecksum); }, cli::kServerError,
         "marker or checksum"},
        {"too short", "qvb-r2", {"update", "--image", "user.hex"},
         [](auto& d, auto&) { d.writeFile("user.hex", test::imageText(3, 4, 100)); }, cli::kServerError,
         "wrong size"},
        {"core image not given", "qvb-r3", {"update", "--image", "user.hex"},
         [](auto& d, auto&) { d.writeFile("user.hex", test::imageText(3, 4, 8000)); }, cli::kUsage,
         "--core-image"},
        {"core image missing", "qvb-r3", {"update", "--image", "user.hex", "--core-image", "core.hex"},
         [](auto& d, auto&) { d.writeFile("user.hex", test::imageText(3, 4, 8000)); }, cli::kFileError,
         "core.hex does not exist"},
        {"no server address", "qvb-r3", {"update"}, [](auto&, auto& s) { s.baseAddress.clear(); },
         cli::kServerError, "QVCTRL_SERVER_URL"},
        {"no user", "qvb-r3", {"update"}, [](auto&, auto& s) { s.user.clear(); }, cli::kServerError,
         "QVCTRL_SERVER_USER"},
        {"no password", "qvb-r3", {"update"}, [](auto&, auto& s) { s.passwordSource = nullptr; },
         cli::kServerError, "QVCTRL_SERVER_PASSWORD"},
        {"plain http", "qvb-r3", {"update"},
         [&](auto&, auto& s) { s.baseAddress = "http://127.0.0.1:" + std::to_string(listener.port()); },
         cli::kServerError, "https://"},
        {"wrong password", "qvb-r3", {"update"},
         [](auto&, auto& s) { s.passwordSource = [] { return std::string("not-it"); }; }, cli::kServerError,
         "did not name a version: the server answered HTTP 403 (the user or the password is wrong)"},
        {"404", "qvb-r3", {"update"}, [](auto&, auto& s) { s.user = "fault-404"; }, cli::kServerError,
         "did not name a version: the server answered HTTP 404"},
        {"unreachable", "qvb-r3", {"update"}, [](auto&, auto& s) { s.baseAddress = "https://127.0.0.1:1"; },
         cli::kServerError, "did not name a version: Failed to connect to 127.0.0.1 port 1"},
        {"untrusted certificate", "qvb-r3", {"update"}, [](auto&, auto& s) { s.caFile = "/dev/null"; },
         cli::kServerError, "did not name a version: "},
        {"redirect to plain http", "qvb-r3", {"update"},
         [&](auto&, auto& s) { s.user = "fault-redirect-" + std::to_string(listener.port()); },
         cli::kServerError, "did not name a version: the server answered HTTP 30"},
    };
    for (const auto& c : cases) {
        // The settings start afresh for each case, but the folder does not: user.hex stays from
        // one case to the next. A case that names it therefore writes its own content first, and
        // nothing.hex and core.hex must never be written in this test.
        FirmwareServerSettings settings = settingsFor("demo");
        if (c.setUp) {
            c.setUp(dir, settings);
        }
        setFirmwareServerSettings(settings);
        // A controller per case keeps the request counts apart, so a request made in one case
        // cannot show up in another.
        SimulatedController controller(c.profile);
        // With the waits returning at once, a restart that took real time could outlast them. A
        // zero delay keeps the two in step.
        controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
        const Result result = run(c.args);
        EXPECT_EQ(result.code, c.code) << c.name << ": " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.name << ": " << result.err;
        // Request 0x59 stands for the switch into the loader in these tests: it must not be seen
        // when an update is refused, and the --force test sees it exactly once.
        EXPECT_EQ(controller.requestCount(0x59), 0) << c.name;
        EXPECT_FALSE(controller.simulator().inLoader()) << c.name;
        // The confback folder belongs to the backup note, which is written before the switch. Its
        // absence shows that the update stopped earlier still, before it left anything on disk.
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/confback")) << c.name;
    }
    // Neither the plain address nor the redirect reached the plain listener.
    EXPECT_EQ(listener.connections(), 0);
}

// The server's images are downloaded and checked before the loader switch:
// a bad one is refused (exit 7, saying what is wrong with it, which is no
// network error) and the controller keeps running its firmware.
TEST_F(CliUpdate, ABadServerImageIsRefusedBeforeTheLoaderSwitch) {
    const struct {
        // The server chooses the fault by the user name, so no other setting changes between the
        // cases. The first two rows differ only in which image is bad, and the message has to name
        // the right one.
        const char* user;
        const char* says;
    } cases[] = {
        {"fault-checksum", "user image QVBR3 fails the image's marker or checksum test"},
        {"fault-core-checksum", "core image QVBR3 fails the image's marker or checksum test"},
        {"fault-marker", "fails the image's marker or checksum test"},
        {"fault-lowercase", "fails the image's marker or checksum test"},
        {"fault-text-20479", "has the wrong size for a firmware image"},
        {"fault-ver-before-data", "fails the image's marker or checksum test"},
    };
    for (const auto& c : cases) {
        useServer(c.user);
        SimulatedController controller("qvb-r3");
        controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
        const Result result = run({"update"});
        EXPECT_EQ(result.code, cli::kServerError) << c.user << ": " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.user << ": " << result.err;
        EXPECT_NE(result.err.find("nothing was sent to the controller"), std::string::npos) << c.user;
        // The download itself worked in these cases. Calling it a network error would send the
        // user looking at the connection when the image is at fault.
        EXPECT_EQ(result.err.find("network error"), std::string::npos) << c.user << ": " << result.err;
        EXPECT_EQ(controller.requestCount(0x59), 0) << c.user;
        EXPECT_FALSE(controller.simulator().inLoader()) << c.user;
    }
}

// check gives the reasons update gives: missing settings, a plain address,
// and a server that names no version.
TEST_F(CliUpdate, CheckSaysWhatUpdateSays) {
    const struct {
        const char* name;
        // Every row supplies a function, so the loop calls it without a null test; a row added
        // without one would throw.
        std::function<void(FirmwareServerSettings&)> setUp;
        const char* says;
    } cases[] = {
        {"no address", [](auto& s) { s.baseAddress.clear(); }, "QVCTRL_SERVER_URL"},
        {"no password", [](auto& s) { s.passwordSource = nullptr; }, "QVCTRL_SERVER_PASSWORD"},
        {"plain http", [](auto& s) { s.baseAddress = "http://127.0.0.1:1"; }, "https://"},
        {"wrong password", [](auto& s) { s.passwordSource = [] { return std::string("not-it"); }; },
         "did not name a version: the server answered HTTP 403 (the user or the password is wrong)"},
        {"unreachable", [](auto& s) { s.baseAddress = "https://127.0.0.1:1"; },
         "did not name a version: Failed to connect to 127.0.0.1 port 1"},
        {"a field the request cannot carry", [](auto& s) { s.user = "a,b"; },
         "did not name a version: the request was not sent: the field USERNAME holds ','"},
    };
    // One controller can serve all the cases, since check only asks for versions and each case
    // fails on the server's side.
    SimulatedController controller("qvb-r3");
    for (const auto& c : cases) {
        FirmwareServerSettings settings = settingsFor("demo");
        c.setUp(settings);
        setFirmwareServerSettings(settings);
        const Result checked = run({"check"});
        EXPECT_EQ(checked.code, cli::kServerError) << c.name;
        EXPECT_NE(checked.err.find(c.says), std::string::npos) << c.name << ": " << checked.err;
    }
}

// A server that names 0.9 answered: its firmware is older, not newer, and
// neither check nor update calls that a network error.
TEST_F(CliUpdate, AnOlderServerVersionIsNotNewer) {
    // 0.9 is older than 1.5 although its minor part is larger, 9 against 5. Comparing the minor
    // parts alone, or before the major ones, would offer this version as newer.
    useServer("fault-old-version");
    SimulatedController controller("qvb-r3");
    const Result checked = run({"check"});
    EXPECT_EQ(checked.code, cli::kOk) << checked.err;
    EXPECT_EQ(checked.out, "up to date: server 0.9, controller 1.5\n");
    const Result updated = run({"update"});
    EXPECT_EQ(updated.code, cli::kOk) << updated.err;
    EXPECT_EQ(updated.out, "Firmware Up To Date: server 0.9, controller 1.5 (--force updates all the same)\n");
    EXPECT_EQ(controller.requestCount(0x59), 0);
}

// A failure after the switch says where the controller is left and how to
// finish; the next update finds it there and finishes.
TEST_F(CliUpdate, AFailureInTheLoaderSaysHowToFinish) {
    // The image carries version 3.4 while the controller starts at 1.5. A minor version of 4 at
    // the end can therefore only come from the second, finished write.
    dir.writeFile("user.hex", test::imageText(3, 4, 8000));
    SimulatedController controller("qvb-r2");
    controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
    controller.simulator().failCommand(0x5A);  // the read-back
    Result result = run({"update", "--image", "user.hex"});
    EXPECT_EQ(result.code, cli::kTransferFailed) << result.err;
    EXPECT_NE(result.err.find("the controller is left in its loader; run qvctrl-cli update again"), std::string::npos)
        << result.err;
    EXPECT_TRUE(controller.simulator().inLoader());
    // No command fails from here on. The controller is kept, not created anew, so the second run
    // really starts with one that is in its loader.
    controller.simulator().failCommand(-1);
    result = run({"update", "--image", "user.hex"});
    EXPECT_EQ(result.code, cli::kOk) << result.err;
    EXPECT_EQ(controller.simulator().userVersionMinor(), 4);
}

// After the write the controller is read again: the update is done only
// when it answers in application mode with the version written (the
// server's, or --image-version's); otherwise exit 9, said after the
// outcome's words, and the controller is as the document says.
TEST_F(CliUpdate, AnUpdateIsDoneOnlyWhenTheControllerRunsWhatWasWritten) {
    dir.writeFile("user.hex", test::imageText(3, 4, 8000));
    using After = sim::ControllerSimulator::AfterUpdate;
    const std::vector<std::string> image = {"update", "--json", "--image", "user.hex"};
    const auto withVersion = [&image](const char* version) {
        // Works on a copy, so the shared argument list stays without a version for the rows that
        // use it as it is.
        std::vector<std::string> args = image;
        args.insert(args.end(), {"--image-version", version});
        return args;
    };
    const struct {
        const char* name;
        const char* profile;
        std::vector<std::string> args;
        // What the simulated controller does once the write is over. OldVersion with no version
        // named still counts as done, because there is nothing to compare with; the same behaviour
        // after a server update is caught, since the server named 2.7 and the controller reports
        // 1.5.
        After after;
        bool offTheBus;  // the controller leaves the bus after the write and stays away
        int code;
        const char* result;
        // 0 for an update that is done, 12 when the controller does not answer, 13 when it comes
        // back in its loader and 14 when it runs another version than expected.
        int stage;
        const char* fact;  // in the error's message; null when done
        bool inLoader;     // the controller afterwards, as read from it
        const char* runs;  // its user version afterwards
    } cases[] = {
        {"server update", "qvb-r3", {"update", "--json"}, After::Starts, false, cli::kOk, "updated", 0, nullptr,
         false, "2.7"},
        {"image of the version named", "qvb-r2", withVersion("3.4"), After::Starts, false, cli::kOk, "updated", 0,
         nullptr, false, "3.4"},
        {"image without a version: not compared", "qvb-r2", image, After::OldVersion, false, cli::kOk, "updated", 0,
         nullptr, false, "1.5"},
        {"firmware that does not start", "qvb-r2", image, After::StaysInLoader, false, cli::kNotRunning, "in-loader",
         13, "the firmware was written, but the controller came back in its loader: the firmware did not start; the "
             "controller is left in its loader",
         true, "1.5"},
        {"server update, back with the old version", "qvb-r3", {"update", "--json"}, After::OldVersion, false,
         cli::kNotRunning, "other-version", 14,
         "the firmware was written, but the controller came back running 1.5, not 2.7", false, "1.5"},
        {"image of another version than named", "qvb-r2", withVersion("3.5"), After::Starts, false,
         cli::kNotRunning, "other-version", 14,
         "the firmware was written, but the controller came back running 3.4, not 3.5", false, "3.4"},
        {"written, then away", "qvb-r2", withVersion("3.4"), After::Starts, true, cli::kNotRunning, "not-answering",
         12, "the firmware was written, but the controller has not answered since", false, "3.4"},
    };
    for (const auto& c : cases) {
        SimulatedController controller(c.profile);
        sim::ControllerSimulator& simulator = controller.simulator();
        simulator.setLoaderDelay(std::chrono::milliseconds(0));
        simulator.setAfterUpdate(c.after);
        if (c.offTheBus) {
            // From the first copy-status wait on (after the write), a restart
            // keeps it off the bus far longer than the update waits.
            updateClock().sleep = [&simulator](std::chrono::milliseconds d) {
                // The wait is recognised by its length of 1000 ms, so this depends on the update
                // using that length for no earlier wait. The delay must not be an hour from the
                // start, or the switch into the loader would be held up too and nothing would be
                // written.
                if (d == std::chrono::milliseconds(1000)) simulator.setLoaderDelay(std::chrono::hours(1));
            };
        }
        const Result result = run(c.args);
        // The replaced sleep refers to this round's simulator, which is gone when the round ends,
        // so it has to be taken out before the next one.
        updateClock().sleep = [](std::chrono::milliseconds) {};
        EXPECT_EQ(result.code, c.code) << c.name << ": " << result.err;
        const test::Json document = result.json();
        EXPECT_EQ(document["result"].toString(), std::string(c.result)) << c.name << ": " << result.out;
        // The fallback of -1 is a stage no case expects. A missing field therefore fails the test,
        // where a fallback of 0 would look like an update that is done.
        EXPECT_EQ(document["updateStage"].toInt(-1), c.stage) << c.name;
        EXPECT_EQ(document["inLoader"].toBool(), c.inLoader) << c.name;
        EXPECT_EQ(document["controllerBack"].toBool(), !c.offTheBus) << c.name;
        if (c.fact != nullptr) {
            EXPECT_EQ(document["updateState"].toInt(), 6) << c.name;
            EXPECT_EQ(document["error"]["kind"].toString(), std::string("not-running")) << c.name;
            // Searching backwards from position 0 can match only at the start, so the message must
            // begin with the fact but may go on with advice after it.
            EXPECT_EQ(document["error"]["message"].toString().rfind(c.fact, 0), 0u) << c.name << ": " << result.out;
        } else {
            EXPECT_FALSE(document.contains("error")) << c.name << ": " << result.out;
            EXPECT_EQ(document["controllerVersion"].toString(), std::string(c.runs)) << c.name;
        }
        // What the controller holds: read from it, not from the document.
        EXPECT_EQ(simulator.inLoader(), c.inLoader) << c.name;
        // The last row shows why this is read from the simulator: the document can only say that
        // the controller is not answering, yet the write succeeded and it holds 3.4.
        EXPECT_EQ(std::to_string(simulator.userVersionMajor()) + "." + std::to_string(simulator.userVersionMinor()),
                  c.runs)
            << c.name;
    }
}

// For people: the outcome's own words, then the fact and the way on; nothing
// on standard output, which only a done update writes.
TEST_F(CliUpdate, FirmwareThatDoesNotStartIsSaidAndTheNextUpdateTriesAgain) {
    dir.writeFile("user.hex", test::imageText(3, 4, 8000));
    SimulatedController controller("qvb-r2");
    controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
    controller.simulator().setAfterUpdate(sim::ControllerSimulator::AfterUpdate::StaysInLoader);
    Result result = run({"update", "--image", "user.hex"});
    EXPECT_EQ(result.code, cli::kNotRunning) << result.err;
    EXPECT_EQ(result.out, "");
    // Whatever was printed before the outcome's words, such as progress, is left out. From there
    // to the end the text must match exactly, so a line added after the advice fails the test too.
    EXPECT_EQ(result.err.substr(result.err.find("USB communication error.")),
              "USB communication error. 13\n"
              "qvctrl-cli: the firmware was written, but the controller came back in its loader: the firmware did "
              "not start.\n"
              "qvctrl-cli: the controller is left in its loader; run qvctrl-cli update again to finish the update\n");
    // The second half is about a controller found in its loader, so there is no point in going on
    // without one.
    ASSERT_TRUE(controller.simulator().inLoader());
    // Found in its loader, the next update writes it again; started, it is done.
    controller.simulator().setAfterUpdate(sim::ControllerSimulator::AfterUpdate::Starts);
    // Naming 3.4, the version inside the image, makes this run compare versions after the restart;
    // without it any version would pass.
    result = run({"update", "--image", "user.hex", "--image-version", "3.4"});
    EXPECT_EQ(result.code, cli::kOk) << result.err;
    EXPECT_EQ(result.out, "Update successfully\n");
    EXPECT_FALSE(controller.simulator().inLoader());
    EXPECT_EQ(controller.simulator().userVersionMinor(), 4);
}

// A version is exactly two numbers. 3 has too few parts and 3.4.1 too many, 256 is the first value
// that does not fit in a byte, and -3.4 must be taken as the option's value and refused there. All
// of these are usage errors, found before the controller is switched.
TEST_F(CliUpdate, AnImageVersionIsAVersionAndGoesWithImages) {
    dir.writeFile("user.hex", test::imageText(3, 4, 8000));
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"update", "--image-version", "3.4"}, "--image-version needs --image"},
        {{"update", "--image", "user.hex", "--image-version", "3"}, "takes a version such as 2.7"},
        {{"update", "--image", "user.hex", "--image-version", "3.4.1"}, "takes a version such as 2.7"},
        {{"update", "--image", "user.hex", "--image-version", "3.256"}, "takes a version such as 2.7"},
        {{"update", "--image", "user.hex", "--image-version", "-3.4"}, "takes a version such as 2.7"},
        {{"update", "--image", "user.hex", "--image-version", "3.x"}, "takes a version such as 2.7"},
    };
    for (const auto& c : cases) {
        SimulatedController controller("qvb-r2");
        const Result result = run(c.args);
        // The last argument labels a failure, which works because it is different in every row.
        EXPECT_EQ(result.code, cli::kUsage) << c.args.back() << ": " << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.args.back() << ": " << result.err;
        EXPECT_EQ(controller.requestCount(0x59), 0) << c.args.back();
    }
}

// --core-image for a controller that takes none is a usage error, and a
// backup note that cannot be written stops the update before the switch.
TEST_F(CliUpdate, WhatTheUpdateCannotHonourStopsIt) {
    dir.writeFile("user.hex", test::imageText(3, 4, 8000));
    dir.writeFile("core.hex", test::imageText(4, 2, 7000));
    {
        // This profile has no use for a core image, unlike qvb-r3, which refuses an image update
        // without one. The extra file is reported and not silently ignored, so the user does not
        // believe it was written.
        SimulatedController controller("qvb-r2");
        const Result result = run({"update", "--image", "user.hex", "--core-image", "core.hex"});
        EXPECT_EQ(result.code, cli::kUsage) << result.err;
        EXPECT_NE(result.err.find("takes no core image"), std::string::npos) << result.err;
        EXPECT_EQ(controller.requestCount(0x59), 0);
    }
    {
        // A file of this name keeps a folder of the same name from being created, which makes
        // writing the note fail without relying on file permissions.
        dir.writeFile("confback", "a file where the folder should be");
        SimulatedController controller("qvb-r2");
        controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
        const Result result = run({"update", "--image", "user.hex"});
        EXPECT_EQ(result.code, cli::kFileError) << result.err;
        EXPECT_NE(result.err.find("backup note could not be written"), std::string::npos) << result.err;
        EXPECT_EQ(controller.requestCount(0x59), 0);
        EXPECT_FALSE(controller.simulator().inLoader());
    }
}

// An equal version counts as up to date: 2.7 against 2.7 writes nothing and still exits with
// success. Both runs use one controller and its request count adds up, so the 1 at the end comes
// from the forced run alone.
TEST_F(CliUpdate, FirmwareThatIsNotNewerIsWrittenOnlyWithForce) {
    sim::SimulatorProfile profile = test::profileNamed("qvb-r3");
    profile.userVersionMajor = 2;  // the server's version
    profile.userVersionMinor = 7;
    SimulatedController controller(profile);
    controller.simulator().setLoaderDelay(std::chrono::milliseconds(0));
    Result result = run({"update"});
    EXPECT_EQ(result.code, cli::kOk) << result.err;
    EXPECT_EQ(result.out, "Firmware Up To Date: server 2.7, controller 2.7 (--force updates all the same)\n");
    EXPECT_EQ(controller.requestCount(0x59), 0);

    result = run({"update", "--force"});
    EXPECT_EQ(result.code, cli::kOk) << result.err;
    EXPECT_EQ(result.out, "Update successfully\n");
    EXPECT_EQ(controller.requestCount(0x59), 1);
}

TEST_F(CliUpdate, OnlyHttpsAddressesAreAskedAndNoRedirectIsFollowed) {
    PlainListener listener;
    const std::string plain = "127.0.0.1:" + std::to_string(listener.port());
    const struct {
        std::string address;
        bool https;
    } cases[] = {
        {"http://" + plain, false},   {"HTTP://" + plain, false}, {plain, false},
        {"ftp://" + plain, false},    {"https://", false},        {"", false},
        {" https://" + plain, false}, {"https://" + plain, true},  {"HTTPS://" + plain, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isHttpsAddress(c.address), c.https) << c.address;
        // The accepted addresses are only classified, not asked. They point at the plain listener,
        // and a request would connect to it and spoil the count of zero at the end.
        if (c.https) {
            continue;
        }
        FirmwareServerSettings settings = settingsFor("demo");
        settings.baseAddress = c.address;
        setFirmwareServerSettings(settings);
        auto state = std::make_unique<ControllerState>();
        EXPECT_EQ(serverRequest(state->userImage, "VERSION", "QVB", "R3", "QVBR3", "user", "0", *state),
                  kAddressNotHttps)
            << c.address;
    }
    // The port in the user name tells the server where to redirect to, so following the redirect
    // would show up as a connection on this listener.
    useServer("fault-redirect-" + std::to_string(listener.port()));
    auto state = std::make_unique<ControllerState>();
    // The result is 0 because the exchange itself succeeded; a redirect answer is not a transfer
    // error. That nothing was taken from it shows in the empty text, and the caller has to look
    // there too.
    EXPECT_EQ(serverRequest(state->userImage, "VERSION", "QVB", "R3", "QVBR3", "user", "0", *state), 0);
    EXPECT_EQ(state->userImage.textLength, 0);
    EXPECT_EQ(listener.connections(), 0);
}

TEST_F(CliUpdate, AServerThatStallsIsLeftAtTheDeadline) {
    FirmwareServerSettings settings = settingsFor("fault-stall");
    settings.lowSpeedSeconds = 1000;  // only the overall deadline can end it
    // This second is real time: the limit is kept by the transfer, so the empty sleep set up for
    // the tests does not shorten it.
    settings.transferTimeoutSeconds = 1;
    setFirmwareServerSettings(settings);
    auto state = std::make_unique<ControllerState>();
    // libcurl reports a transfer that is too slow with this same code. Only the very long
    // low-speed limit above makes the result proof of the overall deadline.
    EXPECT_EQ(serverRequest(state->userImage, "VERSION", "QVB", "R3", "QVBR3", "user", "0", *state),
              CURLE_OPERATION_TIMEDOUT);
}

// The real program: the server exchange's trace only with --verbose or
// QVCTRL_VERBOSE=1; a normal run says nothing of it, nor the password.
TEST_F(CliUpdate, TheExchangeIsTracedOnlyWhenAskedFor) {
    // The program runs as a separate process and sees none of the settings made in this one, so
    // everything reaches it through the environment. The local name hides the fixture's server,
    // which is why that one is written with its class name.
    const std::vector<std::string> server = {
        "QVCTRL_DEVICE=simulator", "QVCTRL_SERVER_URL=" + CliUpdate::server->baseAddress(),
        "QVCTRL_SERVER_USER=demo", std::string("QVCTRL_SERVER_PASSWORD=") + kPassword,
        "QVCTRL_SERVER_CA=" + CliUpdate::server->caFile()};
    const struct {
        const char* name;
        std::vector<std::string> words;
        const char* verbose;  // QVCTRL_VERBOSE, or null
        bool traced;
    } cases[] = {
        {"plain", {"check"}, nullptr, false},
        {"QVCTRL_VERBOSE=0", {"check"}, "0", false},
        {"--verbose", {"--verbose", "check"}, nullptr, true},
        {"QVCTRL_VERBOSE=1", {"check"}, "1", true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> environment = server;
        // The variable is set for every case, with no text after the equals sign where the table
        // has null, so each row states its own value.
        environment.push_back(std::string("QVCTRL_VERBOSE=") + (c.verbose != nullptr ? c.verbose : ""));
        const test::ChildOutcome outcome = test::ChildProcess(QVCTRL_CLI_EXECUTABLE, c.words, environment).finish();
        EXPECT_EQ(outcome.code, cli::kOk) << c.name << ": " << outcome.err;
        EXPECT_NE(outcome.out.find("newer firmware available"), std::string::npos) << c.name;
        // The request line stands for the whole trace. Comparing with the expected flag checks
        // both directions: it must appear when asked for and must be absent otherwise.
        EXPECT_EQ(outcome.err.find("POST /") != std::string::npos, c.traced) << c.name << ": " << outcome.err;
        // Checked in the traced cases as well, where the request that carries the login is
        // printed.
        EXPECT_EQ(outcome.err.find(kPassword), std::string::npos) << c.name;
    }
}

}  // namespace
}  // namespace qv
