#pragma once
// A .conf file as the command line and the Ansible module take it: the
// window's KEY=VALUE format, read strictly. Where the window's Load reads
// "12abc" as 12 and lets a later line win, this names the line instead.

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

struct ParameterFileEntry {
    std::string key;    // upper-cased and trimmed, as the window reads it
    std::string value;  // trimmed
    int line = 0;       // counted from 1
};

struct ParameterFileReading {
    bool opened = false;
    std::string openProblem;  // why it could not be opened, when the system says
    std::vector<ParameterFileEntry> entries;  // in the file's order, each key once
    // One per faulty line ("line 3: ..."); nothing may be sent when any is here.
    std::vector<std::string> problems;
};

// The longest file read as a .conf: 30 parameters with comments fit many
// times over.
constexpr std::uintmax_t kMaxParameterFileBytes = 1024 * 1024;

// Reads the file at `path`. A UTF-8 byte order mark at its start is skipped;
// blank lines are skipped; a line without "=", longer than the window reads
// (99 characters), holding a NUL byte, repeating an earlier key, or giving a
// parameter a value that is not a whole number (readWholeNumber) is a problem.
// A key that is no parameter is kept, whatever its value: the caller names it.
ParameterFileReading readParameterFile(const std::string& path);
// The same reading of a file's bytes (`opened` is true).
ParameterFileReading readParameterText(std::string text);

}  // namespace qv
