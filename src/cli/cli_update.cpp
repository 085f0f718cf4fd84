// The commands that talk to the firmware server: check, and update (from the
// server or from image files). An update ends when the controller answers
// again, and counts as done only when it runs what was written.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <memory>
#include <sstream>
#include <utility>

#include "update/server_settings.h"
#include "cli/cli_support.h"
#include "cli/json.h"
#include "cli/termination_guard.h"
#include "device/controller_link.h"
#include "update/server_request.h"
#include "update/update_check.h"
#include "update/update_procedure.h"
#include "update/update_return.h"

namespace qv::cli {

namespace {


// A server that names version 0.x (0.9, say) answered: its firmware is older
// than any the controllers run, so it is not newer, not a network error.
void treatZeroVersionAsOlder(ControllerState& state) {
    if (state.updateState.load() == kUpdateNetworkError && state.serverVersionMajor == 0 &&
        state.serverVersionMinor > 0) {
        state.updateState.store(kUpdateUpToDate);
    }
}

// Why a server image was refused, from the state its download left.
const char* imageRefusal(const ControllerState& state) {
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
        names[k] = state.firmwareImageName(fetches[k].kind);
        if (fetchFirmwareImage(state, *fetches[k].slot, fetches[k].kind, *fetches[k].versionText) < 0) {
            return fail(run, kServerError) << "the server's " << fetches[k].kind << " image " << names[k] << " "
                    << imageRefusal(state) << "; nothing was sent to the controller";
        }
    }
    return kOk;
}

bool isHexText(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || std::isspace(static_cast<unsigned char>(c)); }

// Reads and checks an image file into `slot` of a scratch record, before the
// controller is touched.
int loadImageBeforeSwitch(Invocation& run, FirmwareImageSlot& slot, const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return fail(run, kFileError) << "the image file " << path
                << (std::filesystem::exists(path, error) ? " is not a file" : " does not exist");
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
        return fail(run, kFileError) << "the image file " << path << " cannot be read";
    }
    const bool lowerCase = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'f'; });
    const bool other = std::any_of(text.begin(), text.end(),
                                   [](char c) { return !isHexText(c) && !(c >= 'a' && c <= 'f'); });
    if (other || text.empty()) {
        return fail(run, kServerError) << path << " is not a firmware image in hex text form";
    }
    if (lowerCase) {
        return fail(run, kServerError) << path
                << " holds lower-case hex digits; firmware images are upper-case hex text";
    }
    auto scratch = std::make_unique<ControllerState>();
    if (loadImageFile(*scratch, slot, path) < 0) {
        return fail(run, kServerError) << path
                << (scratch->updateState.load() == 7 ? " has the wrong size for a firmware image"
                                                     : " fails the image's marker or checksum test");
    }
    return kOk;
}

// What is missing or wrong in the server settings before any request: the
// same words for check and update.
int serverSettingsUsable(Invocation& run) {
    const FirmwareServerSettings settings = firmwareServerSettings();
    const char* missing = settings.baseAddress.empty() ? "QVCTRL_SERVER_URL (or address in qvctrl.ini)"
                          : settings.user.empty()      ? "QVCTRL_SERVER_USER (or user in qvctrl.ini)"
                          : !settings.passwordSource || settings.passwordSource().empty()
                              ? "QVCTRL_SERVER_PASSWORD"
                              : nullptr;
    if (missing != nullptr) {
        return fail(run, kServerError) << "the firmware server is not set: " << missing << " is empty";
    }
    if (!isHttpsAddress(settings.baseAddress)) {
        return fail(run, kServerError) << "the firmware server's address must begin with https://";
    }
    return kOk;
}

// What the server's version request came to, in words: the transfer's own
// reason where there is one.
std::string noVersion() {
    const std::string why = lastServerProblem();
    return "the firmware server did not name a version" +
           (why.empty() ? std::string(" (its answer held none)") : ": " + why) + "; --verbose shows the exchange.";
}

// The firmware server answers the version request: address, TLS and
// credentials work. Sets updateState as the check does.
int checkServerBeforeSwitch(Invocation& run, ControllerState& state) {
    if (const int code = serverSettingsUsable(run); code != kOk) {
        return code;
    }
    checkForUpdate(state, state.userVersionMajor, state.userVersionMinor);
    treatZeroVersionAsOlder(state);
    if (state.updateState.load() == kUpdateNetworkError) {
        return fail(run, kServerError) << noVersion() << " Nothing was sent to the controller.";
    }
    return kOk;
}


// A server setting that is no use is said by what talks to the server, as
// the window says it; its default is used.
void sayServerSettingProblems(Invocation& run) {
    for (const std::string& problem : readServerSettings().problems) {
        run.err << "qvctrl-cli: " << problem << "\n";
    }
}

}  // namespace

int checkCommand(Invocation& run) {
    sayServerSettingProblems(run);
    ControllerState& state = ControllerState::instance();
    if (const int code = attach(state, run); code != kOk) {
        return code;
    }
    if (const int code = serverSettingsUsable(run); code != kOk) {
        return code;
    }
    checkForUpdate(state, state.userVersionMajor, state.userVersionMinor);
    treatZeroVersionAsOlder(state);
    const int result = state.updateState.load();
    const std::string unanswered = result == kUpdateNetworkError ? noVersion() : std::string();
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
        if (result != kUpdateNetworkError) {
            run.doc["serverVersion"] = server;
        }
    } else if (result == kUpdateNetworkError) {
        run.out << verdict << "\n";
    } else {
        run.out << verdict << ": server " << server << ", controller " << own << "\n";
    }
    return result == kUpdateNetworkError ? fail(run, kServerError) << unanswered : kOk;
}


namespace {

int updateExitCode(const ControllerState& state) {
    switch (state.updateState.load()) {
    case kUpdateCompleted:
        return kOk;
    case 6:
        return isReturnStage(state.updateStage) ? kNotRunning : kTransferFailed;
    case 9:
        return kTransferFailed;
    case 8:
        return kNoController;
    default:
        return kServerError;
    }
}

// What the update is to write, got and checked before the controller is
// switched into its loader, and what the controller must run afterwards.
struct PreparedUpdate {
    std::unique_ptr<ControllerState> images = std::make_unique<ControllerState>();
    std::string fetchedNames[2];  // user, core: the server's images already here
    bool fromServer = false;
    bool upToDate = false;     // said so; nothing to write
    FirmwareVersion expected;  // the server's, or --image-version; unknown without either
};

// What the command line asks that no controller could honour.
int refuseWhatCannotBeAsked(Invocation& run, PreparedUpdate& prepared) {
    if (run.image.empty()) {
        sayServerSettingProblems(run);
    }
    if (!run.coreImage.empty() && run.image.empty()) {
        return fail(run, kUsage) << "--core-image needs --image";
    }
    if (!run.imageVersion.empty() && run.image.empty()) {
        return fail(run, kUsage) << "--image-version needs --image (a server update expects the server's version)";
    }
    if (!run.imageVersion.empty() && !parseFirmwareVersion(run.imageVersion, prepared.expected)) {
        return fail(run, kUsage) << "--image-version takes a version such as 2.7 (each part 0 to 255), not \""
                << run.imageVersion << "\"";
    }
    return kOk;
}

int prepareImageFiles(Invocation& run, ControllerState& state, PreparedUpdate& prepared) {
    if (state.userPlusCore && run.coreImage.empty()) {
        return fail(run, kUsage) << "this controller takes a core image too: give --core-image FILE";
    }
    for (const auto& [path, slot] : {std::pair{run.image, &prepared.images->userImage},
                                     std::pair{run.coreImage, &prepared.images->coreImage}}) {
        if (path.empty()) {
            continue;
        }
        if (const int code = loadImageBeforeSwitch(run, *slot, path); code != kOk) {
            return code;
        }
    }
    return kOk;
}

void sayUpToDate(Invocation& run, const ControllerState& state) {
    std::ostringstream said;
    said << "Firmware Up To Date: server " << state.serverVersionMajor << "." << state.serverVersionMinor
         << ", controller " << state.userVersionMajor << "." << state.userVersionMinor
         << " (--force updates all the same)";
    if (run.json) {
        run.doc["result"] = "up-to-date";
        run.doc["reason"] = said.str();
        run.doc["controllerVersion"] = firmwareVersion(state.userVersionMajor, state.userVersionMinor);
        run.doc["serverVersion"] = firmwareVersion(state.serverVersionMajor, state.serverVersionMinor);
    } else {
        run.out << said.str() << "\n";
    }
}

int prepareServerImages(Invocation& run, ControllerState& state, PreparedUpdate& prepared) {
    if (const int code = checkServerBeforeSwitch(run, state); code != kOk) {
        return code;
    }
    if (state.updateState.load() == kUpdateUpToDate && !run.force) {
        sayUpToDate(run, state);
        prepared.upToDate = true;
        return kOk;
    }
    prepared.fromServer = true;
    prepared.expected = {state.serverVersionMajor, state.serverVersionMinor};
    return fetchServerImagesBeforeSwitch(run, state, *prepared.images, prepared.fetchedNames);
}

// The controller, and everything that can fail without it, before the
// loader switch.
int prepareUpdate(Invocation& run, ControllerState& state, PreparedUpdate& prepared) {
    if (const int code = attach(state, run); code != kOk) {
        return code;
    }
    if (!run.coreImage.empty() && !state.userPlusCore && !isLoader(state)) {
        return fail(run, kUsage) << "this controller takes no core image: --core-image is not for it";
    }
    return run.image.empty() ? prepareServerImages(run, state, prepared) : prepareImageFiles(run, state, prepared);
}

// Who follows the update on the command line, for as long as it lives:
// progress on standard error (unbuffered; standard output keeps the
// outcome), the backup note, and the signals held while firmware is written.
class UpdateWatch {
public:
    UpdateWatch(Invocation& run, TerminationGuard& signals) : run_(run), signals_(signals), saved_(updateObserver()) {
        UpdateObserver& watch = updateObserver();
        watch.writing = [this](bool writing) { signals_.setWriting(writing); };
        watch.problem = [this](const std::string& text) { run_.err << "qvctrl-cli: " << text << "\n"; };
        watch.stopWithoutBackupNote = true;
        watch.backupNote = [this](const std::string& path, bool written) { noted(path, written); };
        watch.progress = [this](const std::string& step, int percent) { progress(step, percent); };
    }
    ~UpdateWatch() { end(); }
    UpdateWatch(const UpdateWatch&) = delete;
    UpdateWatch& operator=(const UpdateWatch&) = delete;

    void end() {
        if (ended_) {
            return;
        }
        ended_ = true;
        updateObserver() = saved_;
        signals_.setWriting(false);
        if (run_.terminal && !run_.json) {
            run_.err << "\n";
        }
    }
    bool noteMissing() const { return noteMissing_; }

private:
    void noted(const std::string& path, bool written) {
        noteMissing_ = !written;
        const std::string where = (std::filesystem::current_path() / path).make_preferred().string();
        if (written) {
            tell(run_, "backupNote", where, "backup note " + where);
        } else {
            run_.err << "qvctrl-cli: backup note could not be written: " << where
                     << "; the update stops before the controller is touched\n";
        }
    }
    void progress(const std::string& step, int percent) {
        if (run_.json) {
            run_.err << jsonLine(Json{{"stage", step}, {"percent", percent}}) << std::flush;
        } else if (run_.terminal) {
            run_.err << "\r[" << std::setw(3) << percent << "%] " << std::left << std::setw(32) << step
                     << std::right << std::flush;
        } else {
            run_.err << percent << "% " << step << "\n" << std::flush;
        }
    }

    Invocation& run_;
    TerminationGuard& signals_;
    UpdateObserver saved_;
    bool noteMissing_ = false;
    bool ended_ = false;
};

// Where the update takes its images from: what was prepared (fetched from
// the server before anything was sent, or the files given).
ImageFetcher preparedImages(Invocation& run, PreparedUpdate& prepared) {
    if (prepared.fromServer) {
        return [&prepared](ControllerState& s, FirmwareImageSlot& slot, const std::string& kind,
                           const std::string& versionText) {
            const bool core = kind == "core";
            const std::string& fetched = prepared.fetchedNames[core ? 1 : 0];
            if (!fetched.empty() && s.firmwareImageName(kind) == fetched) {
                slot = core ? prepared.images->coreImage : prepared.images->userImage;
                return 0;
            }
            // The loader named another image than the firmware did: from the
            // server now, checked like every image.
            return fetchFirmwareImage(s, slot, kind, versionText);
        };
    }
    return [&run, &prepared](ControllerState& s, FirmwareImageSlot& slot, const std::string& kind,
                             const std::string&) {
        const bool core = kind == "core";
        if (core && run.coreImage.empty()) {
            // The loader names the core image only now.
            fail(run, kServerError) << "this controller takes a core image too: give --core-image FILE";
            s.updateState.store(5);
            s.updateStage = 10;
            return -1;
        }
        slot = core ? prepared.images->coreImage : prepared.images->userImage;
        return 0;
    };
}

const char* const kLeftInLoader =
    "the controller is left in its loader; run qvctrl-cli update again to finish the update";

std::string lowerFirst(std::string text) {
    if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

const char* returnToken(UpdateReturn::How how) {
    switch (how) {
    case UpdateReturn::Running:
        return "updated";
    case UpdateReturn::InLoader:
        return "in-loader";
    case UpdateReturn::OtherVersion:
        return "other-version";
    default:
        return "not-answering";
    }
}

// What the controller said when it came back, as the document's members.
void describeReturn(Invocation& run, const ControllerState& state, const UpdateReturn& back) {
    run.doc["controllerBack"] = back.how != UpdateReturn::NotAnswering;
    run.doc["inLoader"] = back.how == UpdateReturn::InLoader;
    if (back.how != UpdateReturn::NotAnswering) {
        run.doc["mode"] = back.how == UpdateReturn::InLoader ? "loader" : "application";
    }
    if (back.running.known()) {
        run.doc["controllerVersion"] = versionText(back.running);
        run.doc["coreVersion"] = firmwareVersion(state.coreVersionMajor, state.coreVersionMinor);
    }
    if (back.expected.known()) {
        run.doc["versionWritten"] = versionText(back.expected);
    }
}

// The outcome: the procedure's own words (the window's), then what is known
// beyond them: where a failure left the controller, or how it came back.
int reportUpdate(Invocation& run, const ControllerState& state, const PreparedUpdate& prepared,
                 const UpdateRun& done) {
    const UpdateOutcome& outcome = done.outcome;
    const bool written = done.written;
    const UpdateReturn& back = done.back;
    const std::string said = *outcome.text != '\0' ? outcome.text + outcome.suffix : outcome.button;
    const bool running = written && back.how == UpdateReturn::Running;
    // A failure past the switch, or firmware that did not start, leaves the
    // controller in its loader, where the next update finds it.
    const bool leftInLoader = outcome.leftInLoader;
    const std::string fact = lowerFirst(outcome.fact);
    if (run.json) {
        run.err << jsonLine(Json{{"outcome", said}}) << std::flush;
        run.doc["result"] = written ? returnToken(back.how) : "failed";
        run.doc["reason"] = running ? said : written ? updateReturnFact(back) : said;
        run.doc["updateState"] = static_cast<int>(state.updateState.load());
        run.doc["updateStage"] = static_cast<int>(state.updateStage);
        if (prepared.fromServer) {
            run.doc["serverVersion"] = versionText(prepared.expected);
        }
        if (written) {
            describeReturn(run, state, back);
        } else {
            run.doc["inLoader"] = leftInLoader;
        }
        if (!running) {
            std::string failure = written ? fact.substr(0, fact.size() - 1) : said;
            run.failure = failure + (leftInLoader ? std::string("; ") + kLeftInLoader : std::string());
        }
        return updateExitCode(state);
    }
    std::ostream& report = running ? run.out : run.err;
    report << said << "\n" << std::flush;
    if (!fact.empty()) {
        run.err << "qvctrl-cli: " << fact << "\n";
    }
    if (leftInLoader) {
        run.err << "qvctrl-cli: " << kLeftInLoader << "\n";
    }
    if (!report) {
        run.err << said << "\n" << std::flush;  // the reader of standard output has gone
    }
    return updateExitCode(state);
}

}  // namespace

int updateCommand(Invocation& run) {
    // For the whole command, the outcome's own write included (with --json
    // it is written after the guard below has gone).
    TerminationGuard::ignoreBrokenPipes();
    run.outcomeSaidElsewhere = true;  // a reader that goes away cannot stop the update
    PreparedUpdate prepared;
    if (const int code = refuseWhatCannotBeAsked(run, prepared); code != kOk) {
        return code;
    }
    ControllerState& state = ControllerState::instance();
    if (const int code = prepareUpdate(run, state, prepared); code != kOk || prepared.upToDate) {
        return code;
    }
    TerminationGuard signals;
    UpdateWatch watch(run, signals);
    const UpdateRun done = updateAndAwaitReturn(state, preparedImages(run, prepared), prepared.expected);
    watch.end();
    if (watch.noteMissing()) {
        return kFileError;
    }
    return reportUpdate(run, state, prepared, done);
}

}  // namespace qv::cli
