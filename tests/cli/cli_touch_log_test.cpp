// The support bundle carries the touch test's record from the working
// folder (before a recording, which stays the bundle's last part).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli.h"
#include "diagnostics/touch_test_log.h"
#include "support/child_process.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

test::ChildOutcome cli(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    return test::ChildProcess(QVCTRL_CLI_EXECUTABLE, args, environment).finish();
}

TEST(BundleTouchTestLog, TheWorkingFoldersLogGoesIntoTheBundle) {
    test::TempWorkDir dir;
    const std::string heading = "\n== touch test log (touch test.log) ==\n";
    ASSERT_EQ(cli({"bundle", "none.txt"}, {"QVCTRL_DEVICE=simulator"}).code, cli::kOk);
    EXPECT_NE(dir.readFile("none.txt").find(test::platformText(heading + "(none in the working folder)\n")),
              std::string::npos);

    const std::string runs = "2025-01-31 14:05:09 mean=3 px max=23 px jitter=1 px result=fail\n"
                             "2025-01-31 14:05:09 reason top-left corner is 23 px off, pointing left\n"
                             "2025-02-01 09:00:00 mean=1 px max=2 px jitter=1 px result=pass\n";
    dir.writeFile(kTouchTestLogName, test::platformText(runs));
    const std::string recording = dir.path() + "/session.rec";
    ASSERT_EQ(cli({"status"}, {"QVCTRL_DEVICE=simulator", "QVCTRL_RECORD=" + recording}).code, cli::kOk);
    const test::ChildOutcome bundled = cli({"bundle", "b.txt", "--record", recording}, {"QVCTRL_DEVICE=simulator"});
    ASSERT_EQ(bundled.code, cli::kOk) << bundled.err;
    const std::string bundle = dir.readFile("b.txt");
    const std::size_t log = bundle.find(test::platformText(heading + runs));
    ASSERT_NE(log, std::string::npos) << bundle;
    EXPECT_LT(log, bundle.find("== recording (replay with QVCTRL_DEVICE=replay:FILE) =="));
    // The bundle only reads it.
    EXPECT_EQ(dir.readFile(kTouchTestLogName), test::platformText(runs));
}

}  // namespace
}  // namespace qv
