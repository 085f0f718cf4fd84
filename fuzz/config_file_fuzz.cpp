// The .conf reader on arbitrary bytes: never crashes, and every entry it keeps
// obeys the format (upper-case trimmed keys, trimmed values, short lines).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "config/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
