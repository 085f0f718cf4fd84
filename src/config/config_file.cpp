#include "config/config_file.h"

#include <cstdio>
#include <string>

#include "device/controller_state.h"

namespace qv {

namespace {

// Only a..z are folded: other bytes (8-bit text) stay as they are.
char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

enum class LineResult { Line, EndOfFile, TooLong };

// Reads up to and without the LF; a CR right before the LF (or before the end of
// the file) belongs to the line end and does not count against the limit.
LineResult readLine(std::FILE* file, std::string& line) {
    line.clear();
    bool readAny = false;
    bool pendingCr = false;
    for (;;) {
        int c = std::fgetc(file);
        if (c == EOF) {
            return readAny ? LineResult::Line : LineResult::EndOfFile;
        }
        readAny = true;
        if (c == '\n') {
            return LineResult::Line;
        }
        // A CR followed by anything but the LF is part of the line.
        if (pendingCr) {
            line.push_back('\r');
            pendingCr = false;
            if (line.size() > ConfigFile::kMaxLineLength) {
                return LineResult::TooLong;
            }
        }
        if (c == '\r') {
            pendingCr = true;
            continue;
        }
        line.push_back(static_cast<char>(c));
        if (line.size() > ConfigFile::kMaxLineLength) {
            return LineResult::TooLong;
        }
    }
}

}  // namespace

std::string ConfigFile::visible(const std::string& text) {
    // UTF-8 forms of the characters that show as nothing or as a space.
    static const struct {
        const char* bytes;
        const char* shown;
    } kInvisible[] = {{"\xEF\xBB\xBF", "\\uFEFF"}, {"\xE2\x80\x8B", "\\u200B"}, {"\xE2\x80\x8C", "\\u200C"},
                      {"\xE2\x80\x8D", "\\u200D"}, {"\xE2\x81\xA0", "\\u2060"}, {"\xC2\xA0", "\\u00A0"}};
    std::string shown;
    for (std::size_t k = 0; k < text.size();) {
        bool replaced = false;
        for (const auto& invisible : kInvisible) {
            const std::size_t length = std::char_traits<char>::length(invisible.bytes);
            if (text.compare(k, length, invisible.bytes) == 0) {
                shown += invisible.shown;
                k += length;
                replaced = true;
                break;
            }
        }
        if (replaced) {
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[k++]);
        if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            static const char kHex[] = "0123456789ABCDEF";
            shown += std::string("\\x") + kHex[c >> 4] + kHex[c & 0xF];
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

std::string ConfigFile::trim(const std::string& text) {
    const std::size_t last = text.find_last_not_of(kWhiteSpace);
    if (last == std::string::npos) {
        return std::string();
    }
    const std::size_t first = text.find_first_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

ConfigFile::ConfigFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return;
    }
    read(file);
    std::fclose(file);
}

ConfigFile::ConfigFile(std::FILE* file) {
    if (file != nullptr) {
        read(file);
    }
}

void ConfigFile::read(std::FILE* file) {
    std::string line;
    while (readLine(file, line) == LineResult::Line) {
        storeLine(line);
    }
}

void ConfigFile::storeLine(const std::string& line) {
    const std::size_t separator = line.find('=');
    if (separator == std::string::npos) {
        return;  // blank lines and lines without "=" carry no entry
    }
    std::string key = line.substr(0, separator);
    for (char& c : key) {
        c = asciiUpper(c);
    }
    entries_[trim(key)] = trim(line.substr(separator + 1));
}

std::string ConfigFile::value(const std::string& key) const {
    auto found = entries_.find(trim(key));
    return found == entries_.end() ? std::string() : found->second;
}

const ConfigFile& ConfigFile::startupFile() {
    static const ConfigFile* startup = new ConfigFile("qvctrl.conf");
    return *startup;
}

void applyStartupFile() {
    const ConfigFile& startup = ConfigFile::startupFile();
    ControllerState::setStartupIdentity(
        {startup.value("CUSTOMER"), startup.value("CORE_VER"), startup.value("USER_VER")});
}

}  // namespace qv
