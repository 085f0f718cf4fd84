#pragma once
// Wide texts from the system (hidapi's, the device manager's) as the 8-bit
// text the rest of the tool uses: only their printable ASCII part matters for
// logs, paths and locations, and anything else becomes '?'.

#include <string>

namespace qv {

inline std::string narrow(const wchar_t* text) {
    std::string result;
    for (; text != nullptr && *text != L'\0'; ++text) {
        result.push_back(*text >= 0x20 && *text < 0x7F ? static_cast<char>(*text) : '?');
    }
    return result;
}

}  // namespace qv
