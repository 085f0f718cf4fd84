// params get, set, export and import: the controller's 30 named parameters.
// What they report is what the controller holds, read back after the write.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "cli/cli_support.h"
#include "cli/json.h"
#include "config/config_file.h"
#include "config/parameter_file.h"
#include "config/parameter_ranges.h"
#include "config/parameter_registry.h"
#include "config/parameter_rules.h"
#include "device/status_commands.h"

namespace qv::cli {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Values = std::map<std::string, long long>;

constexpr const char* kEdgeKeys[] = {"PARAM_CALIBRATE_LEFT", "PARAM_CALIBRATE_RIGHT", "PARAM_CALIBRATE_TOP",
                                     "PARAM_CALIBRATE_BOTTOM"};

bool isEdge(const std::string& key) {
    return std::find(std::begin(kEdgeKeys), std::end(kEdgeKeys), key) != std::end(kEdgeKeys);
}

// Every parameter as a number, as the record holds it now.
Values heldValues(ControllerState& state) {
    Values values;
    for (const std::string& key : parameterKeys()) {
        values[key] = std::atoll(state.parameterText(key).c_str());
    }
    return values;
}

Json valuesJson(const Values& values, const std::vector<std::string>& keys) {
    Json json = Json::object();
    for (const std::string& key : keys) {
        json[key] = values.at(key);
    }
    return json;
}

// Why `value` cannot be sent for `key`; empty when it can. A value the
// controller holds already passes: sending it changes nothing.
std::string refusal(ControllerState& state, const Values& held, const std::string& key, const std::string& value) {
    if (findParameter(key) == nullptr) {
        return "not a parameter";
    }
    std::int32_t number = 0;
    if (!readWholeNumber(value, number)) {
        return "not a whole number";
    }
    if (number == held.at(key)) {
        return std::string();
    }
    const ParameterCheck check = checkParameterValue(key, value);
    if (!check.ok) {
        return check.message;
    }
    ParameterRange range;
    acceptedRange(state, key, range);
    return range.contains(number) ? std::string() : "outside " + rangeText(range);
}

Json changesBetween(const Values& before, const Values& after, const std::vector<std::string>& keys) {
    Json changes = Json::object();
    for (const std::string& key : keys) {
        if (before.at(key) != after.at(key)) {
            changes[key] = {{"before", before.at(key)}, {"after", after.at(key)}};
        }
    }
    return changes;
}

void reportDryRun(Invocation& run, const Values& held, const Values& wanted, const std::vector<std::string>& keys) {
    const Json changes = changesBetween(held, wanted, keys);
    if (run.json) {
        run.doc["dryRun"] = true;
        run.doc["changes"] = changes;
        run.doc["parameters"] = valuesJson(wanted, keys);
    } else if (changes.empty()) {
        run.out << "nothing would change\n";
    } else {
        for (const auto& [key, change] : changes.items()) {
            run.out << key << ": " << change["before"].get<long long>() << " -> " << change["after"].get<long long>()
                    << "\n";
        }
    }
}

// Writes the record's parameter set. The configuration write carries the
// touch-area edges only in touch-area mode; in normal mode changed edges go
// in the area write, which carries the mode (0) with them, as the
// calibration screen's finish in normal mode sends it.
bool writeParameters(ControllerState& state, bool edgesChanged) {
    if (writeConfiguration(state) != 1) {
        return false;
    }
    return !edgesChanged || state.calibrateMode != 0 || writeCalibrationArea(state) == 1;
}

// Sends the pairs when every one passes (else nothing), then reads the
// controller back: the changes and parameters reported are what it holds.
// `placeOf` names where a key was given ("file.conf line 3"), for a refusal.
int applyParameters(ControllerState& state, const Pairs& pairs, Invocation& run,
                    const std::map<std::string, std::string>& placeOf = {}) {
    const Values held = heldValues(state);
    std::string refused;  // a line for each value that breaks its rule
    for (const auto& [key, value] : pairs) {
        const std::string why = refusal(state, held, key, value);
        if (!why.empty()) {
            const auto place = placeOf.find(key);
            refused += (place != placeOf.end() ? place->second + ": " : std::string()) + key + "=" + value + ": " +
                       why + "\n";
        }
    }
    if (!refused.empty()) {
        return fail(run, kBadValue) << refused << "nothing was sent.";
    }
    // A later pair for the same key wins: a command line may set and set back.
    Values wanted = held;
    std::vector<std::string> keys;
    for (const auto& [key, value] : pairs) {
        wanted[key] = std::atoll(value.c_str());
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    if (run.dryRun) {
        reportDryRun(run, held, wanted, keys);
        return kOk;
    }
    bool edgesChanged = false;
    for (const std::string& key : keys) {
        state.setParameter(key, std::to_string(wanted[key]));
        edgesChanged = edgesChanged || (isEdge(key) && wanted[key] != held.at(key));
    }
    if (!writeParameters(state, edgesChanged)) {
        return fail(run, kTransferFailed) << "the parameters could not be sent.";
    }
    if (readStatus(state) != 1) {
        return fail(run, kTransferFailed) << "the parameters were sent, but the controller could not be read back; "
                   "params get says what it holds.";
    }
    const Values after = heldValues(state);
    if (run.json) {
        run.doc["changes"] = changesBetween(held, after, parameterKeys());
        run.doc["parameters"] = valuesJson(after, keys);
    }
    std::string notHeld;  // what the controller read back otherwise than sent
    for (const std::string& key : keys) {
        if (after.at(key) != wanted.at(key)) {
            notHeld += (notHeld.empty() ? "" : "\n") + key + ": " + std::to_string(wanted.at(key)) +
                       " was sent, the controller holds " + std::to_string(after.at(key));
        }
    }
    if (!notHeld.empty()) {
        return fail(run, kTransferFailed) << notHeld;
    }
    return kOk;
}

int getParameters(ControllerState& state, Invocation& run) {
    std::vector<std::string> keys(run.words.begin() + 2, run.words.end());
    if (keys.empty()) {
        keys = parameterKeys();
    }
    for (const std::string& key : keys) {
        if (findParameter(key) == nullptr) {
            return fail(run, kBadValue) << key << ": not a parameter";
        }
    }
    if (run.json) {
        run.doc["parameters"] = valuesJson(heldValues(state), keys);
    } else {
        for (const std::string& key : keys) {
            run.out << key << "=" << state.parameterText(key) << "\n";
        }
    }
    return kOk;
}

// KEY=VALUE words as typed: a whole number each, or nothing is sent.
int pairsFromWords(Invocation& run, Pairs& pairs) {
    for (std::size_t k = 2; k < run.words.size(); ++k) {
        const std::size_t equals = run.words[k].find('=');
        if (equals == std::string::npos) {
            return fail(run, kUsage) << run.words[k] << ": expected KEY=VALUE";
        }
        pairs.emplace_back(run.words[k].substr(0, equals), run.words[k].substr(equals + 1));
        std::int32_t number = 0;
        if (!readWholeNumber(pairs.back().second, number)) {
            const std::string& value = pairs.back().second;
            const std::size_t sign = value.rfind('-', 0) == 0 ? 1 : 0;
            // Digits alone that no parameter can hold are far outside, not "no number".
            const bool tooLarge =
                value.size() > sign && value.find_first_not_of("0123456789", sign) == std::string::npos;
            return fail(run, kBadValue) << run.words[k] << ": " << pairs.back().first
                    << (tooLarge ? " is far outside what it takes" : " takes a whole number") << "; nothing was sent.";
        }
    }
    if (pairs.empty()) {
        return fail(run, kUsage) << "params set KEY=VALUE...";
    }
    return kOk;
}

// Before the controller is taken: a pipe or a device in the file's place
// would keep the controller held while the program waits on it, and a file
// with a faulty line sends nothing anyway.
int readImportFile(Invocation& run, ParameterFileReading& reading) {
    const std::string& path = run.words[2];
    std::error_code notThere;
    if (std::filesystem::is_directory(path, notThere)) {
        return fail(run, kFileError) << path << " is a folder, not a .conf file";
    }
    if (std::filesystem::exists(path, notThere) && !std::filesystem::is_regular_file(path, notThere)) {
        return fail(run, kFileError) << path << " is not a regular file, not a .conf file";
    }
    if (std::filesystem::is_symlink(path, notThere) && !std::filesystem::exists(path, notThere)) {
        return fail(run, kFileError) << path << " is a link to nothing (" << std::filesystem::read_symlink(path, notThere).string()
                << " is not there)";
    }
    reading = readParameterFile(path);
    if (!reading.opened) {
        return fail(run, kFileError) << path << " cannot be read"
                << (reading.openProblem.empty() ? std::string() : ": " + reading.openProblem);
    }
    if (run.json) {
        run.doc["file"] = path;
    }
    // A file that is no .conf at all (a program, a picture) would fill the
    // screen with its lines: the first few tell the story.
    constexpr std::size_t kProblemsShown = 10;
    if (reading.problems.empty()) {
        return kOk;
    }
    std::string faults;
    for (std::size_t k = 0; k < reading.problems.size() && k < kProblemsShown; ++k) {
        faults += path + " " + reading.problems[k] + "\n";
    }
    if (reading.problems.size() > kProblemsShown) {
        faults += path + ": " + std::to_string(reading.problems.size() - kProblemsShown) +
                  " more faulty lines; is it a .conf file?\n";
    }
    return fail(run, kBadValue) << faults << "nothing was sent.";
}

int importParameters(ControllerState& state, const ParameterFileReading& reading, Invocation& run) {
    const std::string& path = run.words[2];
    // A key the file holds that is no parameter (a typo) is named: it would
    // otherwise be dropped without a word.
    std::string unknown;  // a line for each
    if (run.json) {
        run.doc["leftOut"] = Json::array();
    }
    for (const ParameterFileEntry& entry : reading.entries) {
        if (findParameter(entry.key) == nullptr) {
            if (run.json) run.doc["leftOut"].push_back(entry.key);
            unknown += path + ": " + ConfigFile::visible(entry.key) + " is not a parameter" +
                       (run.strict ? "" : "; it is left out") + "\n";
        }
    }
    if (!unknown.empty() && run.strict) {
        return fail(run, kBadValue) << unknown << "nothing was sent (--strict).";
    }
    // Left out, not failed: said, and the rest goes on.
    std::istringstream leftOut(unknown);
    for (std::string line; std::getline(leftOut, line);) {
        run.err << "qvctrl-cli: " << line << "\n";
    }
    Pairs pairs;
    std::map<std::string, std::string> placeOf;
    for (const std::string& key : parameterKeys()) {
        for (const ParameterFileEntry& entry : reading.entries) {
            if (entry.key == key) {
                pairs.emplace_back(key, entry.value);
                placeOf[key] = path + " line " + std::to_string(entry.line);
            }
        }
    }
    if (pairs.empty()) {
        return fail(run, kBadValue) << path << " holds no parameter";
    }
    return applyParameters(state, pairs, run, placeOf);
}

int exportParameters(ControllerState& state, Invocation& run) {
    const std::string& path = run.words[2];
    if (std::string problem; !state.writeConfigFile(path, &problem)) {
        return fail(run, kFileError) << problem;
    }
    if (run.json) {
        run.doc["file"] = path;
        run.doc["parameters"] = valuesJson(heldValues(state), parameterKeys());
    }
    return kOk;
}

}  // namespace

int paramsCommand(Invocation& run) {
    const std::string action = run.words.size() > 1 ? run.words[1] : "";
    if (action != "get" && action != "set" && action != "export" && action != "import") {
        return fail(run, kUsage) << "params get|set|export|import";
    }
    if (run.strict && action != "import") {
        return fail(run, kUsage) << "--strict is for params import";
    }
    if (run.dryRun && action != "set" && action != "import") {
        return fail(run, kUsage) << "--dry-run is for params set and params import";
    }
    if ((action == "export" || action == "import") && run.words.size() != 3) {
        return fail(run, kUsage) << "params " << action << " FILE";
    }
    Pairs pairs;
    if (action == "set") {
        if (const int code = pairsFromWords(run, pairs); code != kOk) {
            return code;
        }
    }
    ParameterFileReading reading;
    if (action == "import") {
        if (const int code = readImportFile(run, reading); code != kOk) {
            return code;
        }
    }
    ControllerState& state = ControllerState::instance();
    if (const int code = attachRunning(state, run); code != kOk) {
        return code;
    }
    if (action == "get") {
        return getParameters(state, run);
    }
    if (action == "set") {
        return applyParameters(state, pairs, run);
    }
    if (action == "export") {
        return exportParameters(state, run);
    }
    return importParameters(state, reading, run);
}

}  // namespace qv::cli
