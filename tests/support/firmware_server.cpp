/*
 * Watches and steers a running server through its folder: requests are counted in its log, and a
 * release file is made or removed to let replies go or hold them.
 */
#include "support/firmware_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::test {

int FirmwareServerProcess::requestCount(const std::string& kind) const {
    const std::string log = requestLog();
    // Compared as text, not parsed, so the space after the colon has to match the log's.
    const std::string request = "\"REQ\": \"" + kind + "\"";
    int n = 0;
    for (std::size_t at = log.find(request); at != std::string::npos; at = log.find(request, at + 1)) {
        ++n;
    }
    return n;
}

void FirmwareServerProcess::release() const { std::ofstream(folder_ + "/release").put('\n'); }

void FirmwareServerProcess::hold() const {
    std::error_code ignored;
    std::filesystem::remove(folder_ + "/release", ignored);
}

std::string FirmwareServerProcess::requestLog() const {
    std::ifstream in(folder_ + "/requests.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace qv::test
