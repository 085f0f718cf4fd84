// The .conf readers on arbitrary bytes: never crash, and every entry they keep
// obeys the format (upper-case trimmed keys, trimmed values, short lines); the
// command line's strict reading keeps each key once and only whole numbers
// for the parameters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <set>
#include <string>

#include "config/config_file.h"
#include "config/parameter_file.h"
#include "config/parameter_registry.h"
#include "config/parameter_rules.h"

namespace {

void checkStrictReading(const std::uint8_t* data, std::size_t size) {
    const qv::ParameterFileReading reading =
        qv::readParameterText(std::string(reinterpret_cast<const char*>(data), size));
    std::set<std::string> keys;
    int lastLine = 0;
    for (const qv::ParameterFileEntry& entry : reading.entries) {
        std::int32_t number = 0;
        if (entry.key.empty() || !keys.insert(entry.key).second || entry.line <= lastLine ||
            entry.key.size() + entry.value.size() + 1 > qv::ConfigFile::kMaxLineLength ||
            entry.key.find('\0') != std::string::npos || entry.value.find('\0') != std::string::npos ||
            (qv::findParameter(entry.key) != nullptr && !qv::readWholeNumber(entry.value, number))) {
            std::abort();
        }
        lastLine = entry.line;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkStrictReading(data, size);
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (file == nullptr) {
        return 0;  // fmemopen refuses an empty buffer on some C libraries
    }
    const qv::ConfigFile table(file);
    std::fclose(file);
    for (const auto& [key, value] : table.entries()) {
        if (key.size() + value.size() + 1 > qv::ConfigFile::kMaxLineLength + 1 ||
            qv::ConfigFile::trim(key) != key || qv::ConfigFile::trim(value) != value) {
            std::abort();
        }
        for (char c : key) {
            if (c >= 'a' && c <= 'z') {
                std::abort();
            }
        }
        if (table.value(key) != value) {
            std::abort();
        }
    }
    return 0;
}
