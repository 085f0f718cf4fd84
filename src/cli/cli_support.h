#pragma once
// What the command implementations share.

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/json.h"
#include "device/controller_state.h"

namespace qv::cli {

struct Invocation {
    std::vector<std::string> words;  // command and operands, options removed
    bool json = false;
    int count = 1;
    std::string image;
    std::string coreImage;
    std::ostream& out;
    std::ostream& err;
    bool terminal = false;  // standard error is a terminal: progress on one line
    bool force = false;     // update even when the server's firmware is not newer
    std::string imageVersion = std::string();  // update: the version the image files hold
    std::string record = std::string();  // bundle: a recording to include
    bool strict = false;                 // params import: a key that is no parameter is an error
    std::string logDir = std::string();  // selftest, update: where their logs and notes go
    std::string output = std::string();  // metrics: the file to replace whole
    bool dryRun = false;                 // params set, import: say what would change, send nothing
    // With --json: the command's members of the outcome's document (the
    // schema and the error are added around them).
    Json doc = Json::object();
    // What failed, in words, when the lines said on `err` are not the message
    // (an update's progress and notes).
    std::string failure = std::string();
    std::string device = std::string();  // --device as given
    Failure failed = Failure();           // the first failure made
    bool decidedAtStart = false;          // the controller worked on was listed at the start
    bool controllerNamed = false;         // the controller worked on was said
    bool outcomeSaidElsewhere = false;    // on standard error too, whatever standard output took
};

// Builds a failure's message; turned into the exit code (return fail(run,
// kUsage) << ...;), or at the end of its statement, it keeps the failure in
// the run, the first one made counting, and says it on standard error
// ("qvctrl-cli: " and the message).
class Failing {
public:
    Failing(Invocation& run, int code) : run_(run), code_(code) {}
    ~Failing() { say(); }
    Failing(const Failing&) = delete;
    Failing& operator=(const Failing&) = delete;
    template <typename Part>
    Failing& operator<<(const Part& part) {
        text_ << part;
        return *this;
    }
    // The usage follows the message, for people (not with --json).
    Failing& withUsage() {
        usage_ = true;
        return *this;
    }
    operator int() {
        say();
        return code_;
    }

private:
    void say();
    Invocation& run_;
    int code_;
    bool said_ = false;
    bool usage_ = false;
    std::ostringstream text_;
};
inline Failing fail(Invocation& run, int code) { return Failing(run, code); }

// An informational line for people, or with --json a JSON line, that is not
// an error (a log's place, a backup note).
void tell(Invocation& run, const std::string& key, const Json& value, const std::string& words);

// Finds and identifies the controller; on failure says why on stderr and
// returns the exit code (kOk when attached).
int attach(ControllerState& state, Invocation& run);
// Says once which controller the command works on, before its result: on
// standard error for people, as the document's `controller` with --json.
void nameController(const ControllerState& state, Invocation& run);
// The same for commands that need the controller's firmware running: a
// controller in its loader is refused (exit 6) with what to do about it.
int attachRunning(ControllerState& state, Invocation& run);
// A firmware version as the documents write it ("1.5").
std::string firmwareVersion(int major, int minor);
// Who holds the controller the last open found busy, as the system names it.
std::string holderFound();
// Why the backend listed nothing at all: "the controllers could not be
// listed" and its reason.
std::string listingFailure();

int listCommand(Invocation& run);
int statusCommand(Invocation& run);
int paramsCommand(Invocation& run);
int frameCommand(Invocation& run);
int touchesCommand(Invocation& run);
int selftestCommand(Invocation& run);
int checkCommand(Invocation& run);
int updateCommand(Invocation& run);
int bundleCommand(Invocation& run);
int metricsCommand(Invocation& run);

// The status as a report for people (used by status and bundle).
void writeStatusText(const ControllerState& state, std::ostream& out);

}  // namespace qv::cli
