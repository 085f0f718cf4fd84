#include "cli/cli.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <cstdlib>
#include <sstream>
#include <map>

#include "cli/cli_support.h"
#include "cli/json.h"
#include "cli/termination_guard.h"
#include "device/controller_link.h"
#include "device/platform_error.h"
#include "device/device_table.h"
#include "device/status_commands.h"
#include "files/user_file.h"

namespace qv::cli {

std::string usageText() {
    return "usage: qvctrl-cli [--device PATH|LOCATION] COMMAND [--json] [--verbose]\n"
           "       qvctrl-cli --help | --version\n"
           "  list                       supported controllers and whether they can be opened\n"
           "  status                     identity, versions, sensors, settings\n"
           "  params get [KEY...]        parameters\n"
           "  params set KEY=VALUE...    change parameters (all or none)\n"
           "  params export FILE         write the parameters to a .conf file\n"
           "  params import FILE [--strict]  send the parameters of a .conf file\n"
           "  (params set and import take --dry-run: what would change, nothing sent)\n"
           "  frame raw|signed [--count N]  sensor frames (CSV, or JSON with --json)\n"
           "  touches                    current touch points\n"
           "  selftest                   the sensor test (exit 0 pass, 1 fail)\n"
           "  check                      ask the firmware server for newer firmware\n"
           "  update [--force] [--image FILE [--core-image FILE] [--image-version X.Y]]\n"
           "                             update the firmware; done when the controller\n"
           "                             runs it (exit 9 when it does not)\n"
           "  (selftest and update take --log-dir DIR for their logs and backup note)\n"
           "  bundle FILE [--record REC] write a support bundle (with a recording)\n"
           "  metrics [--output FILE]    the controllers' state for monitoring (Prometheus\n"
           "                             text; --output replaces FILE whole)\n"
           "The controllers are found with QVCTRL_DEVICE as for the window; --device PATH\n"
           "takes the one at PATH, or plugged in at a LOCATION (as list shows both),\n"
           "instead of the first, and no other. --json: one JSON document for the outcome;\n"
           "--verbose: the link's and the firmware server's diagnostics on standard error.\n";
}

void Failing::say() {
    if (said_) {
        return;
    }
    said_ = true;
    const std::string message = text_.str();
    if (!run_.failed.failed()) {
        run_.failed = Failure{code_, message};
    }
    // A message of several lines (each fault of a file) says each as its own.
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);) {
        run_.err << "qvctrl-cli: " << line << "\n";
    }
    if (usage_ && !run_.json) {
        run_.err << usageText();
    }
}

namespace {

// The controller a command works on, decided once at its start: the one
// --device names (a path taken by its location), else the first listed.
// Discovery takes no other until the command ends, so that a controller
// that is held, in another program's update or unplugged meanwhile is never
// exchanged for the next one on the bench.
void decideController(Invocation& run) {
    const HidInterfaceInfo decided = ControllerLink::instance().decideController(run.device);
    run.decidedAtStart = !decided.path.empty();
    if (run.json && run.decidedAtStart) {
        run.doc["controller"] = {{"location", decided.location}, {"path", decided.path}};
    }
}

}  // namespace

void nameController(const ControllerState& state, Invocation& run) {
    if (run.controllerNamed) {
        return;
    }
    run.controllerNamed = true;
    const HidInterfaceInfo& open = ControllerLink::instance().openInterface();
    const std::string firmware = isLoader(state) ? std::string("in its loader") : firmwareName(state);
    if (run.json) {
        run.doc["controller"] = {{"location", open.location},
                                 {"path", open.path},
                                 {"product", productName(state)},
                                 {"firmware", firmware}};
    } else {
        run.err << "qvctrl-cli: controller " << deviceName(open) << " (" << productName(state) << ", " << firmware
                << ")\n";
    }
}

int attach(ControllerState& state, Invocation& run) {
    if (readStatus(state) > 0 && readIdentity(state) > 0) {
        state.present = true;
        nameController(state, run);
        return kOk;
    }
    state.present = false;
    const DiscoveryReport& discovery = ControllerLink::instance().lastDiscovery();
    if (discovery.openFailure == OpenErrorKind::Permission) {
        return fail(run, kPermissionDenied) << "a controller is connected (" << discovery.path
                << "), but this user may not open it. " << permissionAdvice() << ".";
    }
    if (!discovery.lockProblem.empty()) {
        return fail(run, kPermissionDenied) << "a controller is connected (" << discovery.path << "), but " << discovery.lockProblem
                << "; it is left alone.";
    }
    if (discovery.openFailure == OpenErrorKind::Busy) {
        const std::string holder = holderFound();
        if (run.json) run.doc["holder"] = holder;
        return fail(run, kPermissionDenied) << "a controller is connected (" << discovery.path << "), but " << holder
                << " holds it open.";
    }
    if (!discovery.freshLoader.empty()) {
        return fail(run, kPermissionDenied) << "a controller came up in its loader moments ago (" << discovery.freshLoader
                << "); it is left alone for a few seconds, for the update that may be following it (--device "
                   "takes it now).";
    }
    if (ControllerLink::instance().isOpen()) {
        return fail(run, kTransferFailed) << "the controller did not identify itself.";
    }
    const std::string& wanted = ControllerLink::instance().wantedDevice();
    if (!discovery.listProblem.empty()) {
        return fail(run, kNoController) << discovery.listProblem << ".";
    }
    if (run.decidedAtStart) {
        // Listed at the start and gone since: the command ends here rather
        // than take the next controller on the bench. A bus that still lists
        // an unplugged interface, with nothing readable of it (Wine's, for a
        // while), lists it as no configuration interface: gone all the same.
        return fail(run, kTransferFailed) << "the controller at " << wanted
                                          << " went away (unplugged, or restarting); no other controller is used.";
    }
    if (!wanted.empty() && discovery.wantedListed) {
        return fail(run, kNoController)
               << wanted << " is listed, but is no controller's configuration interface (list shows which are).";
    }
    if (!wanted.empty()) {
        return fail(run, kNoController) << "no supported controller at " << wanted << " (list shows what there is).";
    }
    return fail(run, kNoController) << "no supported controller found.";
}

namespace {

// Works in another folder for its lifetime.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& folder) {
        std::error_code error;
        saved_ = std::filesystem::current_path(error);
        std::filesystem::current_path(folder, error);
        entered_ = !error;
    }
    ~WorkingFolder() {
        std::error_code error;
        if (entered_) std::filesystem::current_path(saved_, error);
    }
    bool entered() const { return entered_; }

private:
    std::filesystem::path saved_;
    bool entered_ = false;
};

// A count as a command line gives it: decimal digits only ("5x", "1e3",
// "-1" and "" are none); -1 for none.
int strictCount(const std::string& text) {
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return std::atoi(text.c_str());
}

// What help and version say, as members of a document.
void describeTool(Json& doc, bool help) {
    if (help) {
        doc["usage"] = usageText();
        doc["commands"] = commandNames();
    } else {
        doc["version"] = QVCTRL_VERSION;
    }
}

int helpCommand(Invocation& run) {
    if (run.json) {
        describeTool(run.doc, true);
    } else {
        run.out << usageText();
    }
    return kOk;
}

int versionCommand(Invocation& run) {
    if (run.json) {
        describeTool(run.doc, false);
    } else {
        run.out << versionText();
    }
    return kOk;
}

// Every command: its name as typed, what runs it, the most words it takes,
// itself included (0: any number), and the options of its own (besides
// --json and --device, which every command takes).
struct Command {
    const char* name;
    int (*run)(Invocation&);
    std::size_t maxWords;
    std::vector<std::string> options;
    // Works on one controller, decided at its start, from start to end.
    bool oneController = false;
};

const std::vector<Command>& commandTable() {
    static const std::vector<Command> table = {
        {"list", listCommand, 1, {}},
        {"status", statusCommand, 1, {}, true},
        {"params", paramsCommand, 0, {"--strict", "--dry-run"}, true},
        {"frame", frameCommand, 2, {"--count"}, true},
        {"touches", touchesCommand, 1, {}, true},
        {"selftest", selftestCommand, 1, {"--log-dir"}, true},
        {"check", checkCommand, 1, {}, true},
        {"update", updateCommand, 1, {"--image", "--core-image", "--image-version", "--force", "--log-dir"}, true},
        {"bundle", bundleCommand, 2, {"--record"}, true},
        {"metrics", metricsCommand, 1, {"--output"}},
        {"help", helpCommand, 1, {}},
        {"version", versionCommand, 1, {}},
    };
    return table;
}

// The options that take a value, and what the value is, for the message
// when it is missing.
const char* valueOf(const std::string& option) {
    static const std::pair<const char*, const char*> kValues[] = {
        {"--count", "a number"},  {"--image", "a file"},   {"--core-image", "a file"},
        {"--device", "a path or a location (list shows both)"}, {"--record", "a file"}, {"--log-dir", "a folder"},
        {"--output", "a file"}, {"--image-version", "a version such as 2.7"},
    };
    for (const auto& [name, value] : kValues) {
        if (option == name) return value;
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> commandNames() {
    std::vector<std::string> names;
    for (const Command& command : commandTable()) {
        names.push_back(command.name);
    }
    return names;
}

std::string versionText() { return std::string("qvctrl-cli ") + QVCTRL_VERSION + "\n"; }

bool answersWithoutController(const std::vector<std::string>& args, std::ostream& out) {
    const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
    for (const std::string& word : args) {
        const bool help = word == "--help" || word == "-h";
        if (!help && word != "--version") {
            continue;
        }
        if (json) {
            Json document = {{"schema", 1}};
            describeTool(document, help);
            out << jsonLine(document);
        } else {
            out << (help ? usageText() : versionText());
        }
        return true;
    }
    return false;
}

void tell(Invocation& run, const std::string& key, const Json& value, const std::string& words) {
    if (run.json) {
        run.doc[key] = value;
        run.err << jsonLine(Json{{key, value}}) << std::flush;
    } else {
        run.err << "qvctrl-cli: " << words << "\n";
    }
}

std::string firmwareVersion(int major, int minor) { return std::to_string(major) + "." + std::to_string(minor); }

std::string holderFound() {
    const std::string& holder = ControllerLink::instance().lastDiscovery().holder;
    return holder.empty() ? std::string("another program") : holder;
}

std::string listingFailure() {
    const HidBackend* backend = ControllerLink::instance().backend();
    const std::string why = backend != nullptr ? backend->listProblem() : std::string();
    return "the controllers could not be listed" + (why.empty() ? std::string() : ": " + why);
}


int attachRunning(ControllerState& state, Invocation& run) {
    if (const int code = attach(state, run); code != kOk) {
        return code;
    }
    if (isLoader(state)) {
        return fail(run, kTransferFailed) << "the controller is in its loader and needs a firmware update (qvctrl-cli update); "
                << run.words[0] << " needs its firmware running.";
    }
    return kOk;
}

namespace {

int runParsed(const std::vector<std::string>& args, Invocation& run);

// Every kind of failure: its exit code, its JSON error kind, and what it
// means for a failure that said nothing more.
struct FailureKind {
    int code;
    const char* kind;
    const char* meaning;
};
constexpr FailureKind kFailureKinds[] = {
    {kTestFailed, "test-failed", "the sensor test failed"},
    {kUsage, "usage", "a command, option or value was not understood"},
    {kNoController, "no-controller", "no supported controller found"},
    {kPermissionDenied, "not-accessible", "a controller is there, but none can be opened"},
    {kBadValue, "bad-value", "a value breaks a rule; nothing was sent"},
    {kTransferFailed, "controller-error", "the controller did not answer as it should"},
    {kServerError, "server-error", "the firmware server or the image failed"},
    {kFileError, "file-error", "a file could not be read or written"},
    {kNotRunning, "not-running", "the firmware was written, but the controller does not run it"},
};

FailureKind failureKind(int code) {
    for (const FailureKind& kind : kFailureKinds) {
        if (kind.code == code) return kind;
    }
    return {code, "error", "failed"};
}

const std::string kPrefix = "qvctrl-cli: ";

// Standard error under --json: every line a JSON line. A line for people
// becomes {"message": ...}, without the program's name.
class JsonLines : public std::streambuf {
public:
    explicit JsonLines(std::ostream& err) : err_(err) {}
    ~JsonLines() override { finish(); }
    void finish() {
        if (!pending_.empty()) {
            emit(pending_);
            pending_.clear();
        }
        err_.flush();
    }

protected:
    int overflow(int c) override {
        if (c != traits_type::eof()) {
            take(static_cast<char>(c));
        }
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize size) override {
        for (std::streamsize k = 0; k < size; ++k) {
            take(text[k]);
        }
        return size;
    }
    int sync() override {
        err_.flush();
        return 0;
    }

private:
    void take(char c) {
        if (c == '\n') {
            emit(pending_);
            pending_.clear();
        } else if (c != '\r') {
            pending_ += c;
        }
    }
    void emit(std::string line) {
        if (line.empty()) {
            return;
        }
        // Each line in one write: a signal's own line never lands inside it.
        if (line[0] == '{') {
            err_ << (line + "\n");
            return;
        }
        if (line.rfind(kPrefix, 0) == 0) {
            line.erase(0, kPrefix.size());
        }
        err_ << jsonLine(Json{{"message", line}});
    }
    std::ostream& err_;
    std::string pending_;
};

// The command word among `args`: the first that is neither an option nor an
// option's value.
std::string commandWordOf(const std::vector<std::string>& args) {
    for (std::size_t k = 0; k < args.size(); ++k) {
        if (valueOf(args[k]) != nullptr) {
            ++k;
        } else if (args[k].rfind("--", 0) != 0) {
            return args[k];
        }
    }
    return std::string();
}

// A result that never reached standard output (closed, a full disk) is no
// success: said on standard error, exit 8. An update's outcome is said on
// standard error as well, and keeps its own exit code.
int outputWritten(int code, const Invocation& run, std::ostream& out, std::ostream& err) {
    out.flush();
    if (out || code != kOk || run.outcomeSaidElsewhere) {
        return code;
    }
    const std::string said = "standard output could not be written; the result is lost";
    if (run.json) {
        err << jsonLine(Json{{"message", said}}) << std::flush;
    } else {
        err << kPrefix << said << "\n" << std::flush;
    }
    return kFileError;
}

int runAround(const std::vector<std::string>& args, Invocation& run, const Surroundings& around) {
    // help and version answer as --help and --version do: whatever
    // QVCTRL_DEVICE and QVCTRL_RECORD hold, none of which they touch.
    const std::string command = commandWordOf(args);
    if (command == "help" || command == "version") {
        return runParsed(args, run);
    }
    if (around.prepare) {
        if (const Failure before = around.prepare(); before.failed()) {
            return fail(run, before.code) << before.message;
        }
    }
    const int code = runParsed(args, run);
    return around.conclude ? around.conclude(code, run.err, run.failure) : code;
}

}  // namespace

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool terminal,
           const Surroundings& around) {
    if (answersWithoutController(args, out)) {
        return kOk;
    }
    const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
    TerminationGuard::setJsonMessages(json);
    if (!json) {
        Invocation run{{}, false, 1, {}, {}, out, err, terminal};
        const int code = outputWritten(runAround(args, run, around), run, out, err);
        TerminationGuard::deliverHeld();
        return code;
    }
    // For scripts: one JSON document on standard output whatever happens,
    // every one with its schema; standard error carries JSON lines only.
    TerminationGuard::setJsonMessages(true);
    JsonLines lines(err);
    std::ostream said(&lines);
    // The command's words for people have no place on standard output here.
    std::ostringstream unused;
    Invocation run{{}, true, 1, {}, {}, unused, said, terminal};
    const int code = runAround(args, run, around);
    lines.finish();
    Json document = {{"schema", 1}};
    if (code != kOk) {
        // Never empty, never a transcript: the failure as the command made
        // it (or the words it chose for it), else what the exit code means.
        const std::string message = !run.failure.empty() ? run.failure : run.failed.message;
        document["error"] = {{"code", code},
                             {"kind", failureKind(code).kind},
                             {"message", message.empty() ? std::string(failureKind(code).meaning) : message}};
    }
    for (const auto& [key, value] : run.doc.items()) {
        if (key != "schema" && key != "error") document[key] = value;
    }
    out << jsonLine(document);
    const int written = outputWritten(code, run, out, err);
    TerminationGuard::deliverHeld();
    return written;
}

namespace {

int runParsed(const std::vector<std::string>& args, Invocation& run) {
    std::ostream& err = run.err;
    std::string device;
    std::vector<std::string> seen;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string& word = args[k];
        const bool hasValue = k + 1 < args.size();
        // An option given twice is a mistake to say, not a choice to guess
        // (a script's default --device before the user's own).
        if (word.rfind("--", 0) == 0) {
            if (std::find(seen.begin(), seen.end(), word) != seen.end()) {
                return fail(run, kUsage) << word << " is given twice";
            }
            seen.push_back(word);
        }
        // A value is never the next option, nor nothing at all.
        if (const char* value = valueOf(word);
            value != nullptr && (!hasValue || args[k + 1].empty() || args[k + 1].rfind("--", 0) == 0)) {
            return fail(run, kUsage) << word << " needs " << value;
        }
        if (word == "--json") {
            continue;
        } else if (word == "--verbose") {
            return fail(run, kUsage) << "--verbose is given twice";
        } else if (word == "--count" && hasValue) {
            run.count = strictCount(args[++k]);
            if (run.count < 0) {
                return fail(run, kUsage) << "--count takes a whole number from 1 to 1000, not \"" << args[k] << "\"";
            }
        } else if (word == "--image" && hasValue) {
            run.image = args[++k];
        } else if (word == "--core-image" && hasValue) {
            run.coreImage = args[++k];
        } else if (word == "--image-version" && hasValue) {
            run.imageVersion = args[++k];
        } else if (word == "--device" && hasValue) {
            device = args[++k];
        } else if (word == "--record" && hasValue) {
            run.record = args[++k];
        } else if (word == "--log-dir" && hasValue) {
            run.logDir = args[++k];
        } else if (word == "--output" && hasValue) {
            run.output = args[++k];
        } else if (word == "--dry-run") {
            run.dryRun = true;
        } else if (word == "--strict") {
            run.strict = true;
        } else if (word == "--force") {
            run.force = true;
        } else if (word.size() > 1 && word[0] == '-' && word[1] == '-') {
            return fail(run, kUsage).withUsage() << "unknown option " << word;
        } else {
            run.words.push_back(word);
        }
    }
    if (run.words.empty() && run.json) {
        return fail(run, kUsage) << "a command is needed (help lists them)";
    }
    if (run.words.empty()) {
        err << usageText();  // the usage says it all
        return kUsage;
    }
    run.device = device;
    if (run.count < 1 || run.count > 1000) {
        return fail(run, kUsage) << "--count takes 1 to 1000";
    }
    const auto& table = commandTable();
    const auto command = std::find_if(table.begin(), table.end(),
                                      [&run](const Command& c) { return run.words[0] == c.name; });
    if (command == table.end()) {
        return fail(run, kUsage).withUsage() << "unknown command " << run.words[0];
    }
    for (const std::string& option : seen) {
        if (option != "--json" && option != "--device" &&
            std::find(command->options.begin(), command->options.end(), option) == command->options.end()) {
            return fail(run, kUsage).withUsage() << run.words[0] << " takes no option " << option;
        }
    }
    if (command->maxWords != 0 && run.words.size() > command->maxWords) {
        return fail(run, kUsage).withUsage() << run.words[0] << " takes no word \"" << run.words[command->maxWords]
                                             << "\"";
    }
    // The logs are written by relative name: into the log folder, by
    // working there; the files the command names stay where they were.
    std::optional<WorkingFolder> inLogFolder;
    if (!run.logDir.empty()) {
        for (std::string* path : {&run.image, &run.coreImage}) {
            if (!path->empty()) *path = std::filesystem::absolute(*path).string();
        }
        // Made when missing, as the collection's log_dir is; never through
        // a link.
        if (const FileWrite made = makeFolder(run.logDir); !made.ok()) {
            return fail(run, kFileError) << made.problem;
        }
        inLogFolder.emplace(run.logDir);
        if (!inLogFolder->entered()) {
            return fail(run, kFileError) << run.logDir << " is no folder to write the logs in";
        }
    }
    if (command->oneController) {
        decideController(run);
    }
    return command->run(run);
}

}  // namespace

}  // namespace qv::cli
