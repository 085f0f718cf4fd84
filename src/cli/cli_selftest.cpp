// The command that tests the panel: selftest.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <chrono>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <thread>

#include "cli/cli_support.h"
#include "cli/json.h"
#include "cli/termination_guard.h"
#include "device/controller_link.h"
#include "diagnostics/sensor_test.h"
#include "diagnostics/sensor_test_steps.h"
#include "update/update_check.h"
#include "update/server_request.h"
#include "update/update_procedure.h"

namespace qv::cli {

namespace {

constexpr auto kTestTick = std::chrono::milliseconds(80);

}  // namespace

int selftestCommand(Invocation& run) {
    // A reader that goes away ends the command with an exit code, never by
    // the signal: a script keeps the test's outcome, or learns it was lost.
    TerminationGuard::ignoreBrokenPipes();
    ControllerState& state = ControllerState::instance();
    if (const int code = attachRunning(state, run); code != kOk) {
        return code;
    }
    // Ended mid-test, the controller would stay in its test scan: a signal
    // waits for the test to give back what it changed (ten seconds at most).
    TerminationGuard signals;
    signals.setTesting(true);
    const SelfTestRun test = runSelfTest(state, [] { std::this_thread::sleep_for(kTestTick); });
    signals.setTesting(false);
    static const char* const names[] = {"refused", "lost", "never ready", "not analysed", "Pass", "Failed", "in its loader"};
    // For scripts: a token that stays, the words for people beside it.
    static const char* const tokens[] = {"refused", "lost", "never-ready", "not-analysed", "pass", "failed", "in-loader"};
    const std::vector<std::string> found = sensorTestFindings(test.log);
    if (test.outcome != SelfTestRun::Refused && test.outcome != SelfTestRun::Lost &&
        test.outcome != SelfTestRun::InLoader && test.logsWritten) {
        const std::filesystem::path here = std::filesystem::current_path();
        Json logs = {(here / kTestLogName).string()};
        if (test.outcome == SelfTestRun::Pass || test.outcome == SelfTestRun::Failed) {
            logs.push_back((here / kTestDataLogName).string());
        }
        std::string words = "logs: ";
        for (std::size_t k = 0; k < logs.size(); ++k) {
            words += (k == 0 ? "" : ", ") + logs[k].get<std::string>();
        }
        tell(run, "logs", logs, words);
    }
    // For people the findings in words, the log's token beside each; for
    // scripts both, the tokens as they were.
    const FindingWords& words = test.findings.size() == found.size() ? test.findings : found;
    if (run.json) {
        run.doc["result"] = tokens[test.outcome];
        run.doc["reason"] = names[test.outcome];
        run.doc["findings"] = found;
        run.doc["findingsInWords"] = words;
    } else {
        run.out << names[test.outcome] << "\n";
        for (std::size_t k = 0; k < found.size(); ++k) {
            run.out << "  " << words[k] << (words[k] != found[k] ? "  [" + found[k] + "]" : std::string()) << "\n";
        }
    }
    if (test.outcome == SelfTestRun::Failed || test.outcome == SelfTestRun::NotAnalysed) {
        std::string failure = test.outcome == SelfTestRun::Failed ? "the panel failed the sensor test"
                                                                  : "the test frame was too small to analyse";
        const std::vector<std::string> folded = foldedFindings(words, 4);
        for (std::size_t k = 0; k < folded.size(); ++k) {
            failure += (k == 0 ? ": " : "; ") + folded[k];
        }
        run.failure = failure;
    }
    if (!test.logsWritten) {
        run.failure.clear();
        return fail(run, kFileError) << "the test's logs could not be written in "
                << std::filesystem::current_path().string()
                << (test.logProblem.empty() ? std::string() : ": " + test.logProblem);
    }
    switch (test.outcome) {
    case SelfTestRun::Pass:
        return kOk;
    case SelfTestRun::Failed:
    case SelfTestRun::NotAnalysed:
        return kTestFailed;
    case SelfTestRun::Lost:
        // Gone in the middle (unplugged, a reset): said as the window says it.
        return fail(run, kTransferFailed) << "the test was interrupted: the controller stopped answering";
    default:
        return fail(run, kTransferFailed) << "the controller did not deliver a test frame";
    }
}

}  // namespace qv::cli
