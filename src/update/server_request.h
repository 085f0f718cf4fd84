#pragma once
// The one exchange with the firmware server: an HTTPS POST of NAME:value items
// whose reply is scanned for "ver" and "data" as it arrives.

#include <atomic>
#include <functional>
#include <string>

#include "device/controller_state.h"

namespace qv {

// How the firmware server is reached. There are no built-in values: the
// program hands them in (see the README).
struct FirmwareServerSettings {
    std::string baseAddress;  // https://host:port
    std::string user;
    std::string caFile;  // empty: the system's CA store
    // Asked for the password on the thread that makes the request, only when
    // a request is made; never logged.
    std::function<std::string()> passwordSource;
    long connectTimeoutSeconds = 15;
    // A transfer slower than this many bytes a second for this long is ended.
    long lowSpeedBytesPerSecond = 1;
    long lowSpeedSeconds = 30;
    // The whole transfer, connection included, ends after this long: a server
    // that accepts and then says nothing cannot hold a request for ever.
    long transferTimeoutSeconds = 300;
    // The exchange's trace (headers and TLS steps, never the body) in the log.
    bool traceTransfers = false;
};

// Only https carries the password: an address with another scheme (or none)
// is refused before anything is sent.
bool isHttpsAddress(const std::string& address);

void setFirmwareServerSettings(FirmwareServerSettings settings);
FirmwareServerSettings firmwareServerSettings();

// Set to end every running and later transfer at once (the window closes).
std::atomic<bool>& serverRequestsCancelled();

// The result of a request that was not sent because a field would change the
// body's meaning or the body is too long; callers treat it as a transport failure.
constexpr int kRequestNotSent = -1;
// The result of a request refused because the server's address is not https.
constexpr int kAddressNotHttps = -2;
constexpr std::size_t kMaxRequestBody = 999;

// The body in its short ("old" family) or long form; empty with `problem` set
// (naming the field, never its value) when a field holds ',' ':' or a control
// character, or when the body would pass 999 characters.
std::string requestBody(bool longForm, const std::string& user, const std::string& password,
                        const std::string& requestWord, const std::string& productLine,
                        const std::string& productRelease, const std::string& firmwareName,
                        const std::string& type, const std::string& version, std::string& problem);

// 0 when the transfer completed (whatever the HTTP status), else curl's code,
// kRequestNotSent or kAddressNotHttps. Redirects are not followed.
// Why this thread's last request failed, in words ("the server answered
// HTTP 403", curl's reason, "not sent: ..."); empty after one that worked.
std::string lastServerProblem();

int serverRequest(FirmwareImageSlot& slot, const std::string& requestWord,
                  const std::string& productLine, const std::string& productRelease,
                  const std::string& firmwareName, const std::string& type,
                  const std::string& version, ControllerState& state = ControllerState::instance());

}  // namespace qv
