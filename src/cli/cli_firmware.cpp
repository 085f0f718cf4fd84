// The commands that test the panel and the firmware: selftest, check, update.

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

#include "cli/cli_settings.h"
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

// The pause between steps of the sensor test. selftestCommand hands the sleep to runSelfTest as a
// function, so the test code itself does not decide how waiting is done.
constexpr auto kTestTick = std::chrono::milliseconds(80);
// Half-second waits for the restarted controller: ten seconds in all.
constexpr int kReturnTries = 20;

// Turns the state an update ended in into the command's exit code. The default takes the states
// not listed, so a new state ends as kServerError until it gets a case of its own; 7, which
// imageRefusal words as a wrong image size, ends that way.
int updateExitCode(int state) {
    switch (state) {
    case kUpdateCompleted:
        return kOk;
    case 6:
    case 9:
        return kTransferFailed;
    case 8:
        return kNoController;
    default:
        return kServerError;
    }
}

// A server that names version 0.x (0.9, say) answered: its firmware is older
// than any the controllers run, so it is not newer, not a network error.
void treatZeroVersionAsOlder(ControllerState& state) {
    // Has to run right after checkForUpdate and before anything reads updateState, as both callers
    // do. A server version 0.9 turns the network error into up to date; 0.0 stays a network error,
    // and a state other than the network error is left alone.
    if (state.updateState.load() == kUpdateNetworkError && state.serverVersionMajor == 0 &&
        state.serverVersionMinor > 0) {
        state.updateState.store(kUpdateUpToDate);
    }
}

// Why a server image was refused, from the state its download left.
const char* imageRefusal(const ControllerState& state) {
    // The size is tested through updateState and the marker or checksum through updateStage, so
    // both must still hold what the failed fetch left. Call this before another request or image
    // load changes them. Whatever matches neither counts as a failed download.
    if (state.updateState.load() == 7) {
        return "has the wrong size for a firmware image";
    }
    if (state.updateStage == 11) {
        return "fails the image's marker or checksum test (a damaged or foreign image)";
    }
    return "could not be downloaded (--verbose shows the exchange)";
}

// The server's images, downloaded and checked while the controller still
// runs its firmware: a bad image is refused before anything is sent to it.
// `names` gets the image names fetched, to tell whether the loader asks for
// the same ones.
int fetchServerImagesBeforeSwitch(Invocation& run, ControllerState& state, ControllerState& images,
                                  std::string names[2]) {
    // The images go into the slots of a separate record, while the version texts and names come
    // from the attached controller's state. The core image is wanted just for a controller that
    // takes one.
    const struct {
        const char* kind;
        FirmwareImageSlot* slot;
        const std::string* versionText;
        bool wanted;
    } fetches[] = {{"user", &images.userImage, &state.userVersionText, true},
                   {"core", &images.coreImage, &state.coreVersionText, state.userPlusCore}};
    for (std::size_t k = 0; k < 2; ++k) {
        if (!fetches[k].wanted) {
            continue;
        }
        // Stored before the fetch so that the refusal can name the image. An entry for an unwanted
        // image stays empty, which updateCommand's image source takes as not fetched.
        names[k] = state.firmwareImageName(fetches[k].kind);
        if (fetchFirmwareImage(state, *fetches[k].slot, fetches[k].kind, *fetches[k].versionText) < 0) {
            run.err << "qvctrl-cli: the server's " << fetches[k].kind << " image " << names[k] << " "
                    << imageRefusal(state) << "; nothing was sent to the controller\n";
            return kServerError;
        }
    }
    return kOk;
}

// Accepts upper-case digits and white space. Lower-case digits are left out on purpose, as
// loadImageBeforeSwitch reports them with a message of their own. The cast is needed because
// isspace is undefined for negative char values.
bool isHexText(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || std::isspace(static_cast<unsigned char>(c)); }

// Reads and checks an image file into `slot` of a scratch record, before the
// controller is touched.
int loadImageBeforeSwitch(Invocation& run, FirmwareImageSlot& slot, const std::string& path) {
    // A path that can't be used ends with kFileError, and a file that was read but holds no valid
    // image ends with kServerError, as a bad image from the server does. The error_code forms keep
    // a failed test from throwing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        run.err << "qvctrl-cli: the image file " << path
                << (std::filesystem::exists(path, error) ? " is not a file" : " does not exist") << "\n";
        return kFileError;
    }
    std::ifstream in(path, std::ios::binary);
    // The parentheses round the first iterator keep the line from being parsed as a function
    // declaration. The whole file is read, so the checks below cover every character and not just
    // the beginning.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
        run.err << "qvctrl-cli: the image file " << path << " cannot be read\n";
        return kFileError;
    }
    const bool lowerCase = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'f'; });
    const bool other = std::any_of(text.begin(), text.end(),
                                   [](char c) { return !isHexText(c) && !(c >= 'a' && c <= 'f'); });
    // Comes before the lower-case test, so a binary file that happens to contain the byte of an
    // 'a' is called not hex text instead of lower-case hex. An empty file is refused here too,
    // since the character tests find nothing wrong in it.
    if (other || text.empty()) {
        run.err << "qvctrl-cli: " << path << " is not a firmware image in hex text form\n";
        return kServerError;
    }
    if (lowerCase) {
        run.err << "qvctrl-cli: " << path
                << " holds lower-case hex digits; firmware images are upper-case hex text\n";
        return kServerError;
    }
    // The scratch record takes the state and stage that loading sets, so a refused file does not
    // disturb the attached controller's state. The image itself lands in the caller's slot, which
    // outlives the scratch record.
    auto scratch = std::make_unique<ControllerState>();
    if (loadImageFile(*scratch, slot, path) < 0) {
        run.err << "qvctrl-cli: " << path
                << (scratch->updateState.load() == 7 ? " has the wrong size for a firmware image"
                                                     : " fails the image's marker or checksum test")
                << "\n";
        return kServerError;
    }
    return kOk;
}

// What is missing or wrong in the server settings before any request: the
// same words for check and update.
int serverSettingsUsable(Invocation& run) {
    // Sends nothing; it looks at the settings in the order address, user, password and names the
    // first that is empty, so a user who has set none of them learns of them one at a time. The
    // test of passwordSource comes before its call, so an unset source is not called.
    const FirmwareServerSettings settings = firmwareServerSettings();
    const char* missing = settings.baseAddress.empty() ? "QVCTRL_SERVER_URL (or address in qvctrl.ini)"
                          : settings.user.empty()      ? "QVCTRL_SERVER_USER (or user in qvctrl.ini)"
                          : !settings.passwordSource || settings.passwordSource().empty()
                              ? "QVCTRL_SERVER_PASSWORD"
                              : nullptr;
    if (missing != nullptr) {
        run.err << "qvctrl-cli: the firmware server is not set: " << missing << " is empty\n";
        return kServerError;
    }
    // Tested after the empty check, so an address that is missing altogether is reported as
    // missing and not as one without https.
    if (!isHttpsAddress(settings.baseAddress)) {
        run.err << "qvctrl-cli: the firmware server's address must begin with https://\n";
        return kServerError;
    }
    return kOk;
}

// What the server's version request came to, in words: the transfer's own
// reason where there is one.
std::string noVersion() {
    // Reads the reason of the latest request, so it belongs directly after checkForUpdate. With an
    // empty reason the text says that the answer held no version; with one, the reason follows a
    // colon. There is no line end, because checkServerBeforeSwitch adds a sentence of its own.
    const std::string why = lastServerProblem();
    return "qvctrl-cli: the firmware server did not name a version" +
           (why.empty() ? std::string(" (its answer held none)") : ": " + why) + "; --verbose shows the exchange.";
}

// The firmware server answers the version request: address, TLS and
// credentials work. Sets updateState as the check does.
int checkServerBeforeSwitch(Invocation& run, ControllerState& state) {
    // Settings first, then the request. On success updateState is left for updateCommand, which
    // reads it to decide whether there is anything to install.
    if (const int code = serverSettingsUsable(run); code != kOk) {
        return code;
    }
    checkForUpdate(state, state.userVersionMajor, state.userVersionMinor);
    treatZeroVersionAsOlder(state);
    if (state.updateState.load() == kUpdateNetworkError) {
        run.err << noVersion() << " Nothing was sent to the controller.\n";
        return kServerError;
    }
    return kOk;
}

}  // namespace

// Runs the sensor test and reports it three ways: the result in words or JSON, the paths of the
// logs, and an exit code. A panel that fails ends with kTestFailed, which keeps it apart from a
// test that could not be carried out.
int selftestCommand(Invocation& run) {
    ControllerState& state = ControllerState::instance();
    if (const int code = attachRunning(state, run); code != kOk) {
        return code;
    }
    const SelfTestRun test = runSelfTest(state, [] { std::this_thread::sleep_for(kTestTick); });
    // Both arrays are indexed by test.outcome, so their order must follow the outcome's
    // enumeration, and a new outcome needs an entry at the same place in each.
    static const char* const names[] = {"refused", "lost", "never ready", "not analysed", "Pass", "Failed"};
    // For scripts: a token that stays, the words for people beside it.
    static const char* const tokens[] = {"refused", "lost", "never-ready", "not-analysed", "pass", "failed"};
    const std::vector<std::string> found = sensorTestFindings(test.log);
    // A refused or lost test names no logs. The data log is added just for a pass or a fail, the
    // two outcomes in which a frame was analysed. The paths are made absolute because the logs lie
    // in whatever folder the command was started from.
    if (test.outcome != SelfTestRun::Refused && test.outcome != SelfTestRun::Lost && test.logsWritten) {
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
        // Joins the findings into one sentence: the first follows a colon and the others a
        // semicolon, as in "the panel failed the sensor test: A; B".
        const std::vector<std::string> folded = foldedFindings(words, 4);
        for (std::size_t k = 0; k < folded.size(); ++k) {
            failure += (k == 0 ? ": " : "; ") + folded[k];
        }
        run.failure = failure;
    }
    // Judged before the outcome, so even a panel that passed ends with kFileError when its logs
    // are missing. The failure text is cleared so that it does not compete with the message about
    // the logs.
    if (!test.logsWritten) {
        run.failure.clear();
        run.err << "qvctrl-cli: the test's logs could not be written in "
                << std::filesystem::current_path().string() << "\n";
        return kFileError;
    }
    switch (test.outcome) {
    case SelfTestRun::Pass:
        return kOk;
    case SelfTestRun::Failed:
    case SelfTestRun::NotAnalysed:
        return kTestFailed;
    // Takes the outcomes in which no frame arrived: refused, lost and never ready.
    default:
        run.err << "qvctrl-cli: the controller did not deliver a test frame\n";
        return kTransferFailed;
    }
}

// A server setting that was refused stops what would talk to the server.
int refusedServerSettings(Invocation& run) {
    // Prints each refused setting and not just the first. A refused setting ends with kUsage,
    // while one that is merely missing is left to serverSettingsUsable and ends with kServerError.
    for (const std::string& problem : serverSettingProblems()) {
        run.err << "qvctrl-cli: " << problem << "\n";
    }
    return serverSettingProblems().empty() ? kOk : kUsage;
}

// Refused settings are reported before the controller is attached, missing ones after it. Without
// a controller the user therefore sees attach's error first, even if no server is set.
int checkCommand(Invocation& run) {
    if (const int code = refusedServerSettings(run); code != kOk) {
        return code;
    }
    ControllerState& state = ControllerState::instance();
    if (const int code = attach(state, run); code != kOk) {
        return code;
    }
    if (const int code = serverSettingsUsable(run); code != kOk) {
        return code;
    }
    checkForUpdate(state, state.userVersionMajor, state.userVersionMinor);
    treatZeroVersionAsOlder(state);
    // Read once, after version 0.x has been dealt with, so that the token, the verdict and the
    // exit code below rest on the same value.
    const int result = state.updateState.load();
    if (result == kUpdateNetworkError) {
        run.err << noVersion() << "\n";
    }
    const std::string server = firmwareVersion(state.serverVersionMajor, state.serverVersionMinor);
    const std::string own = firmwareVersion(state.userVersionMajor, state.userVersionMinor);
    const char* token = result == kUpdateAvailable ? "available" : result == kUpdateUpToDate ? "up-to-date" : "network-error";
    const char* verdict = result == kUpdateAvailable ? "newer firmware available"
                          : result == kUpdateUpToDate ? "up to date"
                                                      : "network error";
    if (run.json) {
        run.doc["result"] = token;
        run.doc["reason"] = verdict;
        run.doc["controllerVersion"] = own;
        // After a network error there is no version to show, so the key is left out instead of
        // carrying a number that the server never gave.
        if (result != kUpdateNetworkError) {
            run.doc["serverVersion"] = server;
        }
    } else if (result == kUpdateNetworkError) {
        run.out << verdict << "\n";
    } else {
        run.out << verdict << ": server " << server << ", controller " << own << "\n";
    }
    // Newer firmware and up to date both end with kOk, so a script that wants to know which it was
    // has to read "result".
    return result == kUpdateNetworkError ? kServerError : kOk;
}

// Works in three stages: check or fetch the images, run the update with callbacks that report to
// this command, and turn the final state into words and an exit code. The returns in the first
// stage come before the loader switch and leave the controller on its firmware.
int updateCommand(Invocation& run) {
    // For the whole command, the outcome's own write included (with --json
    // it is written after the guard below has gone).
    TerminationGuard::ignoreBrokenPipes();
    // With --image no server is asked, so bad server settings do not stand in the way of an update
    // from a file.
    if (run.image.empty()) {
        if (const int code = refusedServerSettings(run); code != kOk) {
            return code;
        }
    }
    ControllerState& state = ControllerState::instance();
    if (!run.coreImage.empty() && run.image.empty()) {
        run.err << "qvctrl-cli: --core-image needs --image\n";
        return kUsage;
    }
    if (const int code = attach(state, run); code != kOk) {
        return code;
    }
    // Everything that can fail without the controller fails here, before the
    // loader switch.
    if (!run.coreImage.empty() && !state.userPlusCore && !inLoader(state)) {
        run.err << "qvctrl-cli: this controller takes no core image: --core-image is not for it\n";
        return kUsage;
    }
    // Noted before the update, since afterwards a controller that was in its loader from the start
    // could not be told from one that this command sent there.
    const bool startedInLoader = inLoader(state);
    // Holds the images that have passed their checks until runUpdate asks for them. The callbacks
    // below refer to it, so it must live until runUpdate returns.
    auto images = std::make_unique<ControllerState>();
    std::string fetchedNames[2];  // user, core: the server's images already here
    if (!run.image.empty()) {
        if (state.userPlusCore && run.coreImage.empty()) {
            run.err << "qvctrl-cli: this controller takes a core image too: give --core-image FILE\n";
            return kUsage;
        }
        for (const auto& [path, slot] : {std::pair{run.image, &images->userImage},
                                         std::pair{run.coreImage, &images->coreImage}}) {
            // The core path is empty when --core-image was not given; the cases in which that is
            // known to be wrong have been refused above.
            if (path.empty()) {
                continue;
            }
            if (const int code = loadImageBeforeSwitch(run, *slot, path); code != kOk) {
                return code;
            }
        }
    } else {
        if (const int code = checkServerBeforeSwitch(run, state); code != kOk) {
            return code;
        }
        // Ends here without downloading an image. With --force the command goes on and installs
        // the server's version, though it is not newer than the controller's.
        if (state.updateState.load() == kUpdateUpToDate && !run.force) {
            std::ostringstream said;
            said << "Firmware Up To Date: server " << state.serverVersionMajor << "." << state.serverVersionMinor
                 << ", controller " << state.userVersionMajor << "." << state.userVersionMinor
                 << " (--force updates all the same)";
            if (run.json) {
                run.doc["result"] = "up-to-date";
                run.doc["reason"] = said.str();
                run.doc["controllerVersion"] =
                    firmwareVersion(state.userVersionMajor, state.userVersionMinor);
                run.doc["serverVersion"] =
                    firmwareVersion(state.serverVersionMajor, state.serverVersionMinor);
            } else {
                run.out << said.str() << "\n";
            }
            return kOk;
        }
        if (const int code = fetchServerImagesBeforeSwitch(run, state, *images, fetchedNames); code != kOk) {
            return code;
        }
    }

    TerminationGuard signals;
    // updateObserver gives access to one shared object, and the callbacks set below hold
    // references to locals of this function. The saved copy has to be put back before the function
    // returns, so a new return between here and that point would leave callbacks that point at
    // dead variables.
    UpdateObserver saved = updateObserver();
    bool switched = false;  // the controller was sent to its loader
    // switched stays true once writing has begun, even after the writing has stopped. That is how
    // the report knows that a failed update had already reached the controller.
    updateObserver().writing = [&signals, &switched](bool writing) {
        signals.setWriting(writing);
        switched = switched || writing;
    };
    updateObserver().problem = [&run](const std::string& text) { run.err << "qvctrl-cli: " << text << "\n"; };
    bool noteMissing = false;
    // A missing backup note stops the update. The callback remembers that in noteMissing, and the
    // command then ends with kFileError without reporting an update outcome.
    updateObserver().stopWithoutBackupNote = true;
    updateObserver().backupNote = [&run, &noteMissing](const std::string& path, bool written) {
        noteMissing = !written;
        // Makes the path absolute for the message; if the given path is absolute already, the /
        // operator keeps it and drops the folder.
        const std::string where = (std::filesystem::current_path() / path).make_preferred().string();
        if (written) {
            tell(run, "backupNote", where, "backup note " + where);
        } else {
            run.err << "qvctrl-cli: backup note could not be written: " << where
                    << "; the update stops before the controller is touched\n";
        }
    };
    // Progress on standard error, unbuffered: standard output keeps the outcome.
    updateObserver().progress = [&run](const std::string& step, int percent) {
        // Three forms: a JSON object per line for scripts, one line rewritten in place on a
        // terminal, and a line per step in a file or pipe. On the terminal the step is padded to
        // 32 characters so that a short name covers the longer one before it, and 5 percent shows
        // as "[  5%]". The switch back to right alignment keeps the next percentage in its column.
        if (run.json) {
            run.err << jsonLine(Json{{"stage", step}, {"percent", percent}}) << std::flush;
        } else if (run.terminal) {
            run.err << "\r[" << std::setw(3) << percent << "%] " << std::left << std::setw(32) << step << std::right
                    << std::flush;
        } else {
            run.err << percent << "% " << step << "\n" << std::flush;
        }
    };
    bool done = false;
    // Where the controller is plugged in: it comes back there, under
    // another path, after its loader.
    const std::string location = ControllerLink::instance().openInterface().location;
    // runUpdate asks for each image through a callback that fills the slot and returns 0, or
    // returns a negative number to stop. Both versions hand over images that were checked earlier,
    // so in the usual case nothing has to be downloaded while the controller is in its loader.
    if (run.image.empty()) {
        done = runUpdate(state, [&images, &fetchedNames](ControllerState& s, FirmwareImageSlot& slot,
                                                         const std::string& kind, const std::string& versionText) {
            const bool core = kind == "core";
            const std::string& fetched = fetchedNames[core ? 1 : 0];
            // The name is asked again because the controller may now identify itself through its
            // loader. An image fetched earlier is used just if the name is still the same; an
            // empty name means that none was fetched.
            if (!fetched.empty() && s.firmwareImageName(kind) == fetched) {
                slot = core ? images->coreImage : images->userImage;
                return 0;
            }
            // The loader named another image than the firmware did: from the
            // server now, checked as ever.
            return fetchFirmwareImage(s, slot, kind, versionText);
        });
    } else {
        done = runUpdate(state, [&run, &images](ControllerState& s, FirmwareImageSlot& slot, const std::string& kind,
                                                const std::string&) {
            const bool core = kind == "core";
            // Reached when the controller was in its loader from the start and the need for a core
            // image was not known earlier. No image check has run, so state and stage are set by
            // hand for the report that reads them afterwards.
            if (core && run.coreImage.empty()) {
                // The loader names the core image only now.
                run.err << "qvctrl-cli: this controller takes a core image too: give --core-image FILE\n";
                s.updateState.store(5);
                s.updateStage = 10;
                return -1;
            }
            slot = core ? images->coreImage : images->userImage;
            return 0;
        });
    }
    // The next command finds the restarted controller: the update ends when
    // it answers again (or after a bounded wait, said).
    const bool back = done && waitForController(state, location, kReturnTries);
    // Comes after the wait for the controller and before the first return that follows the update,
    // so that no later update in this process calls into this function's locals.
    updateObserver() = saved;
    signals.setWriting(false);
    // The progress line on a terminal has no line end, and without this one the outcome would be
    // written onto it.
    if (run.terminal && !run.json) {
        run.err << "\n";
    }
    if (noteMissing) {
        return kFileError;
    }
    const UpdateOutcome outcome = updateOutcome(state);
    // An outcome without a text of its own is described by its button label. The line end is added
    // here for the plain report and cut off again below for the JSON fields.
    const std::string said = (*outcome.text != '\0' ? outcome.text + outcome.suffix : outcome.button) + "\n";
    // A failure past the switch leaves the controller in its loader, where
    // the next update finds it.
    const bool leftInLoader = !done && (switched || startedInLoader);
    const std::string outcomeText = said.substr(0, said.size() - 1);
    const char* const kLeftInLoader =
        "the controller is left in its loader; run qvctrl-cli update again to finish the update";
    const char* const kNotBack = "the controller has not answered again yet; give it a moment before the next command";
    // The stages and the outcome go to standard error as JSON lines while the result is collected
    // in run.doc, so a script can follow the progress and still get a single document at the end.
    if (run.json) {
        run.err << jsonLine(Json{{"outcome", outcomeText}}) << std::flush;
        run.doc["result"] = done ? "updated" : "failed";
        run.doc["reason"] = outcomeText;
        run.doc["updateState"] = static_cast<int>(state.updateState.load());
        run.doc["updateStage"] = static_cast<int>(state.updateStage);
        if (done) {
            run.doc["controllerBack"] = back;
            // An updated controller that is slow to return is no failure: the update stands, the
            // user gets a message, and the exit code still comes from updateState.
            if (!back) {
                run.err << jsonLine(Json{{"message", kNotBack}}) << std::flush;
            }
        } else {
            // True when writing had begun or the controller was in its loader before the command
            // started. A failure before the switch leaves it false, and then the advice to run the
            // update again is not given.
            run.doc["inLoader"] = leftInLoader;
            run.failure = outcomeText + (leftInLoader ? std::string("; ") + kLeftInLoader : std::string());
        }
        return updateExitCode(state.updateState.load());
    }
    // Success goes to standard output and failure to standard error, so a script that captures the
    // output does not take an error for a result.
    std::ostream& report = done ? run.out : run.err;
    report << said << std::flush;
    if (leftInLoader) {
        run.err << "qvctrl-cli: " << kLeftInLoader << "\n";
    }
    if (done && !back) {
        run.err << "qvctrl-cli: " << kNotBack << "\n";
    }
    // The flush above brings a write error to light at once. Broken pipes are ignored since the
    // start of the command, so a closed reader shows up as a failed stream here and not as a
    // signal that ends the process, and the outcome can still be told on standard error.
    if (!report) {
        run.err << said << std::flush;  // the reader of standard output has gone
    }
    return updateExitCode(state.updateState.load());
}

}  // namespace qv::cli
