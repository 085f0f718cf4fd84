#include <cstdio>

#include "config/parameter_registry.h"
#include "device/controller_state.h"

namespace qv {

namespace {

// The eight-bit parameters come first and are written with spaces around "=".
constexpr std::size_t kSpacedLines = 10;

}  // namespace

bool ControllerState::writeConfigFile(const std::string& path) {
    // Binary mode: CR LF on every platform, as the files have always had.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool written = true;
    const std::vector<std::string> keys = parameterKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string line =
            keys[i] + (i < kSpacedLines ? " = " : "=") + parameterText(keys[i]) + "\r\n";
        written = std::fwrite(line.data(), 1, line.size(), file) == line.size() && written;
        written = std::fflush(file) == 0 && written;
    }
    written = std::fclose(file) == 0 && written;
    return written;
}

}  // namespace qv
