#pragma once
// A .conf file read into a key -> value table (KEY=VALUE lines).

#include <cstdio>
#include <map>
#include <string>

namespace qv {

class ConfigFile {
public:
    static constexpr std::size_t kMaxLineLength = 99;
    static constexpr const char* kWhiteSpace = "\t\n\v\f\r ";

    // Reads the file at `path`; a file that cannot be opened gives an empty table.
    explicit ConfigFile(const std::string& path);
    // Reads an open stream to its end (or its first over-long line).
    explicit ConfigFile(std::FILE* file);

    // The value held for `key` (trimmed, not case-folded), or "" when absent.
    std::string value(const std::string& key) const;
    const std::map<std::string, std::string>& entries() const { return entries_; }

    // "qvctrl.conf" in the working directory, read once on the first call.
    static const ConfigFile& startupFile();

    static std::string trim(const std::string& text);
    // A file's text as a message may quote it: control characters and the
    // invisible ones (a byte order mark, a zero-width or no-break space)
    // written out ("\r", "\uFEFF"), so that nobody hunts for a key that
    // looks right.
    static std::string visible(const std::string& text);

private:
    void read(std::FILE* file);
    void storeLine(const std::string& line);

    std::map<std::string, std::string> entries_;
};

// Hands CUSTOMER, CORE_VER and USER_VER of the start-up file to the
// controller record. A program calls it once at start, before the record's
// first use; a missing file or key leaves the texts empty.
void applyStartupFile();

}  // namespace qv
