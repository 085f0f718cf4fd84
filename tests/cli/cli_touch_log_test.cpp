// The support bundle carries the touch test's record from the working
// folder (before a recording, which stays the bundle's last part).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "diagnostics/touch_test_log.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// Runs the command-line program as a child process and checks the text of the support bundle it
// writes. Both tests work in a temporary folder and bundle twice: first with the source file
// absent, to get the placeholder line, then after writing it, to get its contents. The order
// matters, since the first bundle must run before the file exists. Each child gets its settings
// through the environment list passed to this helper, which waits for it to finish.
test::ChildOutcome cli(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    return test::ChildProcess(QVCTRL_CLI_EXECUTABLE, args, environment).finish();
}

TEST(BundleTouchTestLog, TheWorkingFoldersLogGoesIntoTheBundle) {
    test::TempWorkDir dir;
    const std::string heading = "\n== touch test log (touch test.log) ==\n";
    ASSERT_EQ(cli({"bundle", "none.txt"}, {"QVCTRL_DEVICE=simulator"}).code, cli::kOk);
    // Heading and placeholder are searched as one string, so the placeholder must directly follow
    // its heading.
    EXPECT_NE(dir.readFile("none.txt").find(test::platformText(heading + "(none in the working folder)\n")),
              std::string::npos);

    const std::string runs = "2025-01-31 14:05:09 mean=3 px max=23 px jitter=1 px result=fail\n"
                             "2025-01-31 14:05:09 reason top-left corner is 23 px off, pointing left\n"
                             "2025-02-01 09:00:00 mean=1 px max=2 px jitter=1 px result=pass\n";
    dir.writeFile(kTouchTestLogName, test::platformText(runs));
    const std::string recording = dir.path() + "/session.rec";
    // Any command run with QVCTRL_RECORD set would do here; this one leaves the recording that the
    // next command hands to --record.
    ASSERT_EQ(cli({"status"}, {"QVCTRL_DEVICE=simulator", "QVCTRL_RECORD=" + recording}).code, cli::kOk);
    const test::ChildOutcome bundled = cli({"bundle", "b.txt", "--record", recording}, {"QVCTRL_DEVICE=simulator"});
    ASSERT_EQ(bundled.code, cli::kOk) << bundled.err;
    const std::string bundle = dir.readFile("b.txt");
    // Finding heading and rows as one piece proves all three rows arrive unchanged and in order,
    // failure reason included.
    const std::size_t log = bundle.find(test::platformText(heading + runs));
    ASSERT_NE(log, std::string::npos) << bundle;
    EXPECT_LT(log, bundle.find("== recording (replay with QVCTRL_DEVICE=replay:FILE) =="));
    // The bundle only reads it.
    EXPECT_EQ(dir.readFile(kTouchTestLogName), test::platformText(runs));
}

// The screens the window last chose a frame's screen on, and that screen per
// controller, from the user's qvctrl.ini as the window writes it.
TEST(BundleScreens, TheScreensAndEachFramesScreenGoIntoTheBundle) {
    test::TempWorkDir dir;
#ifdef _WIN32
    // Points the child at a settings folder inside the temporary one, so the qvctrl.ini of whoever
    // runs the test cannot change the result.
    const std::string folder = "APPDATA=" + dir.path() + "/config";
#else
    const std::string folder = "XDG_CONFIG_HOME=" + dir.path() + "/config";
#endif
    const std::string heading = "\n== screens (as the window last saw them) ==\n";
    ASSERT_EQ(cli({"bundle", "none.txt"}, {"QVCTRL_DEVICE=simulator", folder}).code, cli::kOk);
    EXPECT_NE(dir.readFile("none.txt").find(test::platformText(heading + "(none recorded)\n")), std::string::npos)
        << dir.readFile("none.txt");
    // Made only after the first bundle, and needed before the write below, which goes two folders
    // deep.
    std::filesystem::create_directories(dir.path() + "/config/qvctrl");
    dir.writeFile("config/qvctrl/qvctrl.ini",
                  "[frameScreen]\nsim-port%3A1=2\nusb-3|1.2=HDMI-1\n\n[screens]\n"
                  "1=\"name=\\\"eDP-1\\\" model=\\\"\\\" geometry=1920x1080+0+0 ratio=1 rotation=0 primary\"\n"
                  "2=\"name=\\\"HDMI-1\\\" model=\\\"U2419H\\\" geometry=1080x1920+1920+0 ratio=1 rotation=1\"\n"
                  "[server]\naddress=https://firmware.example\n");
    ASSERT_EQ(cli({"bundle", "b.txt"}, {"QVCTRL_DEVICE=simulator", folder}).code, cli::kOk);
    // The keys come out decoded: sim-port%3A1=2 becomes "sim-port:1 on screen 2", and usb-3|1.2
    // becomes usb-3/1.2, whose screen is given by name instead of number. Screens come before
    // frames here, though the ini has them the other way round.
    EXPECT_NE(dir.readFile("b.txt").find(test::platformText(
                  heading +
                  "screen 1 name=\"eDP-1\" model=\"\" geometry=1920x1080+0+0 ratio=1 rotation=0 primary\n"
                  "screen 2 name=\"HDMI-1\" model=\"U2419H\" geometry=1080x1920+1920+0 ratio=1 rotation=1\n"
                  "frame of sim-port:1 on screen 2\n"
                  "frame of usb-3/1.2 on screen HDMI-1\n")),
              std::string::npos)
        << dir.readFile("b.txt");
}

}  // namespace
}  // namespace qv
