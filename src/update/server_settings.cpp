/*
 * Collects the firmware server's settings from two sources and keeps going when a value is bad.
 * readServerSettings loads the settings file once, then takes each setting from its environment
 * variable or, where that is empty, from the text through iniValue, which searches what iniSection
 * parsed. Timeouts also pass through seconds, which adds a message to the reading's problems and
 * keeps the default. The parsing functions work on text alone and touch no file.
 */
#include "update/server_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qv {

namespace {

// An unset variable and one set to nothing both come back empty, so either lets the settings file
// decide.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A value as the INI writer quotes it: "..." with \" and \\ inside.
std::string unquoted(const std::string& value) {
    // A lone quote character fails the size test; otherwise it would count as both opening and
    // closing quote.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        return value;
    }
    std::string plain;
    for (std::size_t k = 1; k + 1 < value.size(); ++k) {
        // A backslash is dropped and the next character taken as it is, so "a\"b" gives a"b. One
        // directly before the closing quote has nothing to escape and stays: "C:\" gives C:\.
        if (value[k] == '\\' && k + 2 < value.size()) ++k;
        plain += value[k];
    }
    return plain;
}

// A whole number of seconds, 1 to a day; anything else is said, and the
// default stays.
long seconds(const std::string& where, const std::string& text, long fallback, std::vector<std::string>& problems) {
    if (text.empty()) {
        return fallback;
    }
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // No digits leaves end at the start, and trailing text such as the s of "30s" leaves it short
    // of the terminator. Numbers too big for long need no errno check: strtol clamps them, and the
    // range test rejects the result.
    if (end == text.c_str() || *end != '\0' || value <= 0 || value > 86400) {
        problems.push_back(where + " is \"" + text + "\": not a whole number of seconds (1 to 86400); " +
                           std::to_string(fallback) + " is used");
        return fallback;
    }
    return value;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> iniSection(const std::string& text, const std::string& section) {
    // An editor's byte order mark before the first section is no part of it.
    static const std::string kByteOrderMark = "\xEF\xBB\xBF";
    if (text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
        return iniSection(text.substr(kByteOrderMark.size()), section);
    }
    std::vector<std::pair<std::string, std::string>> entries;
    std::string current;
    // Section names are compared in lower case on both sides. A section that appears twice gives
    // the entries of both parts, and keys before any header belong to the empty name.
    const std::string wantedSection = lower(section);
    std::size_t start = 0;
    while (start < text.size()) {
        // A line ends with LF, CR LF or a bare CR.
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = trimmed(text.substr(start, end - start));
        // CR LF ends the line at the CR; the LF then yields an empty line, which is skipped.
        start = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            current = lower(trimmed(line.substr(1, line.size() - 2)));
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos && current == wantedSection) {
            // The first equals sign splits the line, so a value may contain more of them. Trimming
            // comes before unquoting, which keeps blanks inside the quotes.
            entries.emplace_back(trimmed(line.substr(0, equals)), unquoted(trimmed(line.substr(equals + 1))));
        }
    }
    return entries;
}

std::string iniValue(const std::string& text, const std::string& section, const std::string& key) {
    const std::string wantedKey = lower(key);
    for (const auto& [name, value] : iniSection(text, section)) {
        // With duplicate keys the first one wins, even when its value is empty.
        if (lower(name) == wantedKey) {
            return value;
        }
    }
    return std::string();
}

std::string userSettingsText() {
    const std::string path = userSettingsPath();
    std::error_code unknown;
    // The error_code overload reports a failed lookup as false instead of throwing.
    if (path.empty() || !std::filesystem::is_regular_file(path, unknown)) {
        return std::string();
    }
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

ServerSettingsReading readServerSettings() {
    const std::string path = userSettingsPath();
    ServerSettingsReading reading;
    std::string text;
    std::error_code unknown;
    if (!path.empty() && std::filesystem::exists(path, unknown)) {
        // A settings file that is a folder or a device is no file to read
        // (reading a folder throws): said, and the defaults used.
        if (std::filesystem::is_regular_file(path, unknown)) {
            std::ifstream file(path, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        } else {
            reading.problems.push_back(path + " is no file; its settings are not read");
        }
    }
    struct Picked {
        std::string value;
        std::string where;  // for a message: the variable or the file's key
    };
    const auto pick = [&text, &path](const char* variable, const char* key) {
        const std::string value = environment(variable);
        // The source travels with the value, so a message names the place the user has to correct.
        if (!value.empty()) return Picked{value, variable};
        return Picked{iniValue(text, "server", key), std::string(key) + " in " + path};
    };
    FirmwareServerSettings& settings = reading.settings;
    settings.baseAddress = pick(kServerAddressVariable, "address").value;
    settings.user = pick(kServerUserVariable, "user").value;
    settings.caFile = pick(kServerCaVariable, "ca").value;
    const Picked connect = pick(kServerConnectTimeoutVariable, "connectTimeout");
    // The field still holds its default here and is passed as the fallback, so an empty or
    // rejected value leaves it unchanged.
    settings.connectTimeoutSeconds =
        seconds(connect.where, connect.value, settings.connectTimeoutSeconds, reading.problems);
    const Picked lowSpeed = pick(kServerLowSpeedTimeVariable, "lowSpeedTime");
    settings.lowSpeedSeconds = seconds(lowSpeed.where, lowSpeed.value, settings.lowSpeedSeconds, reading.problems);
    const Picked timeout = pick(kServerTimeoutVariable, "timeout");
    settings.transferTimeoutSeconds =
        seconds(timeout.where, timeout.value, settings.transferTimeoutSeconds, reading.problems);
    const std::string password = environment(kServerPasswordVariable);
    reading.passwordFromEnvironment = !password.empty();
    // The password is captured by copy, because the local is gone once this function returns.
    settings.passwordSource = [password] { return password; };
    return reading;
}

}  // namespace qv
