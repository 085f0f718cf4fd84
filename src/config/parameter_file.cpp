/*
 * Reads a .conf file strictly into entries and problems. readParameterFile settles size and
 * opening, then hands the bytes to readParameterText, which walks them line by line. A line ends
 * as an entry, as a problem or, when blank, as nothing, and a faulty one does not stop the walk,
 * so the caller sees the faults of the whole file at once.
 */
#include "config/parameter_file.h"

#include <system_error>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "config/config_file.h"
#include "config/parameter_registry.h"
#include "config/parameter_rules.h"

namespace qv {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

std::string upperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

std::string lineProblem(int line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

}  // namespace

ParameterFileReading readParameterFile(const std::string& path) {
    // 30 parameters take a few hundred bytes: a file of megabytes is no
    // .conf (a log, an image), and is not read into memory whole.
    std::error_code unknown;
    const std::uintmax_t size = std::filesystem::file_size(path, unknown);
    // When the size cannot be told, the open below is still tried and gives the reason if it
    // fails.
    if (!unknown && size > kMaxParameterFileBytes) {
        ParameterFileReading unread;
        // Counts as opened, so that the length is told as a problem of the file and not as a
        // failure to open it.
        unread.opened = true;
        unread.problems.push_back("is " + std::to_string(size) + " bytes long: no .conf file is longer than " +
                                  std::to_string(kMaxParameterFileBytes));
        return unread;
    }
    // Cleared first, so that an older error is not reported as this open's.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        const int error = errno;
        ParameterFileReading unread;
        // Not every C library says why a stream did not open: a missing
        // file is told as such everywhere.
        std::error_code unknown;
        if (!std::filesystem::exists(path, unknown)) {
            unread.openProblem = std::make_error_code(std::errc::no_such_file_or_directory).message();
        } else if (error != 0) {
            unread.openProblem = std::generic_category().message(error);
        }
        return unread;
    }
    return readParameterText(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()));
}

ParameterFileReading readParameterText(std::string text) {
    ParameterFileReading reading;
    reading.opened = true;
    // rfind from position 0 can match only at the very start; the erased length leaves out the
    // literal's closing NUL.
    if (text.rfind(kByteOrderMark, 0) == 0) {
        text.erase(0, sizeof kByteOrderMark - 1);
    }
    std::map<std::string, int> firstLine;
    std::size_t start = 0;
    // Skipped and faulty lines are counted too, so numbers match an editor's. A final line end
    // starts no further line: "A=1\n" is one line.
    for (int number = 1; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Taken off before the length test: 99 characters with CR LF still pass.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();  // CR LF is one line end
        }
        if (line.find('\0') != std::string::npos) {
            reading.problems.push_back(lineProblem(number, "holds a NUL byte"));
            continue;
        }
        if (line.size() > ConfigFile::kMaxLineLength) {
            reading.problems.push_back(lineProblem(number, "is longer than 99 characters"));
            continue;
        }
        if (ConfigFile::trim(line).empty()) {
            continue;
        }
        // The first "=" separates: "A=b=c" gives key "A" and value "b=c".
        const std::size_t separator = line.find('=');
        if (separator == std::string::npos) {
            reading.problems.push_back(lineProblem(number, "is not KEY=VALUE"));
            continue;
        }
        ParameterFileEntry entry{ConfigFile::trim(upperAscii(line.substr(0, separator))),
                                 ConfigFile::trim(line.substr(separator + 1)), number};
        if (entry.key.empty()) {
            reading.problems.push_back(lineProblem(number, "has no key before \"=\""));
            continue;
        }
        // emplace keeps the earlier number, so a third "A=" still points to the first. The key is
        // taken before its value is checked: a line refused below still makes a later one a
        // repeat.
        const auto [earlier, first] = firstLine.emplace(entry.key, number);
        if (!first) {
            reading.problems.push_back(
                lineProblem(number, ConfigFile::visible(entry.key) + " is given again (first on line " +
                                        std::to_string(earlier->second) + ")"));
            continue;
        }
        std::int32_t value = 0;
        // The number is read only as a test; the entry keeps the text.
        if (findParameter(entry.key) != nullptr && !readWholeNumber(entry.value, value)) {
            reading.problems.push_back(
                lineProblem(number, ConfigFile::visible(entry.key + "=" + entry.value) + ": not a whole number"));
            continue;
        }
        reading.entries.push_back(entry);
    }
    return reading;
}

}  // namespace qv
