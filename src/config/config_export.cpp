#include <cstdio>

#include "config/parameter_registry.h"
#include "device/controller_state.h"

namespace qv {

namespace {

// The eight-bit parameters come first and are written with spaces around "=".
constexpr std::size_t kSpacedLines = 10;

}  // namespace

std::string ControllerState::configFileText() {
    std::string text;
    const std::vector<std::string> keys = parameterKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        text += keys[i] + (i < kSpacedLines ? " = " : "=") + parameterText(keys[i]) + "\r\n";
    }
    return text;
}

bool ControllerState::writeConfigFile(const std::string& path) {
    // Binary mode: CR LF on every platform, as the files have always had.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const std::string text = configFileText();
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fclose(file) == 0 && written;
    return written;
}

}  // namespace qv
