// Under Wine a test cannot start the server (a Linux program): the script
// that runs the tests (scripts/test-windows) starts one per password and
// lists them in QVCTRL_TEST_SERVERS as "PASSWORD|PORT|CA|FOLDER;...". Their
// files are Linux paths, reached through Wine's Z: drive.
#include <cstdlib>
#include <sstream>

#include "support/firmware_server.h"

namespace qv::test {

FirmwareServerProcess::FirmwareServerProcess(const std::string& password) {
    const char* listed = std::getenv("QVCTRL_TEST_SERVERS");
    std::istringstream servers(listed != nullptr ? listed : "");
    std::string entry;
    while (std::getline(servers, entry, ';')) {
        std::istringstream fields(entry);
        std::string name, port, ca, folder;
        if (std::getline(fields, name, '|') && std::getline(fields, port, '|') && std::getline(fields, ca, '|') &&
            std::getline(fields, folder, '|') && name == password) {
            port_ = std::atoi(port.c_str());
            // Schannel matches the certificate's DNS name; curl's check of
            // an IP address against it does not.
            host_ = "localhost";
            caFile_ = "Z:" + ca;
            folder_ = "Z:" + folder;
        }
    }
}

FirmwareServerProcess::~FirmwareServerProcess() = default;

}  // namespace qv::test
