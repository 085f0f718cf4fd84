#include "config/parameter_registry.h"
#include "device/controller_state.h"
#include "files/user_file.h"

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

bool ControllerState::writeConfigFile(const std::string& path, std::string* problem) {
    // As bytes: CR LF on every platform, as the files have always had.
    const FileWrite written = replaceFile(path, configFileText(), LineEnds::Bytes);
    if (problem != nullptr) {
        *problem = written.problem;
    }
    return written.ok();
}

}  // namespace qv
