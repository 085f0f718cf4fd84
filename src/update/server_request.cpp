/*
 * Sends one request to the firmware server and feeds the reply to the shared ResponseScanner,
 * which fills the caller's slot and state. serverRequest() works on a copy of the stored settings,
 * checks the address, obtains the password, builds the body and only then lets curl run, so a
 * refusal at any of these steps sends nothing. During the transfer curl calls back into receive(),
 * progress() and, when wanted, trace(). The outcome is a number for the caller plus a text kept
 * per thread for lastServerProblem().
 */
#include "update/server_request.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>
#include <string_view>

#include "device/log_console.h"
#include "update/response_scanner.h"

namespace qv {

namespace {

std::mutex& settingsMutex() {
    static std::mutex mutex;
    return mutex;
}

FirmwareServerSettings& storedSettings() {
    // Allocated once and never deleted, so a thread still running while the process exits does not
    // meet a destroyed object.
    static FirmwareServerSettings* settings = new FirmwareServerSettings();
    return *settings;
}

struct Transfer {
    FirmwareImageSlot* slot;
    ControllerState* state;
};

// Curl calls this for each piece of the reply, cut at any byte; the scanner keeps its place
// between calls. Returning anything but the full byte count would make curl end the transfer with
// a write error.
std::size_t receive(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    ResponseScanner::instance().feed(data, size * count, *transfer->slot, *transfer->state);
    return size * count;
}

// A non-zero return makes curl stop with CURLE_ABORTED_BY_CALLBACK; this is how the cancel flag
// reaches a transfer that is already running.
int progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return serverRequestsCancelled().load() ? 1 : 0;
}

// The verbose trace, without any transferred data: the body holds the password.
// Some TLS back ends hand a small request's body over together with its
// headers: what follows the headers' blank line is never logged.
int trace(CURL*, curl_infotype type, char* data, std::size_t size, void*) {
    if (type == CURLINFO_TEXT || type == CURLINFO_HEADER_IN) {
        logConsole("%.*s", static_cast<int>(size), data);
    } else if (type == CURLINFO_HEADER_OUT) {
        const std::string_view sent(data, size);
        const std::size_t end = sent.find("\r\n\r\n");
        // The 4 added keeps the blank line itself in the log; without a blank line the whole piece
        // is headers.
        const std::size_t shown = end == std::string_view::npos ? size : end + 4;
        logConsole("%.*s", static_cast<int>(shown), data);
    }
    return 0;
}

// In the body ',' separates items and ':' ends a name, so a value such as "a,REQ:b" would read as
// two items. The cast to unsigned lets bytes from 0x80 up, as in UTF-8 text, pass; as negative
// chars they would count as below 0x20.
bool safeField(const std::string& value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == ',' || c == ':' || byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

void initialiseCurlOnce() {
    static std::once_flag once;
    // Requests may start on several threads; the others wait here until the first has finished
    // curl's global setup.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

}  // namespace

bool isHttpsAddress(const std::string& address) {
    static const std::string scheme = "https://";
    if (address.size() <= scheme.size()) {
        return false;
    }
    for (std::size_t k = 0; k < scheme.size(); ++k) {
        if (std::tolower(static_cast<unsigned char>(address[k])) != scheme[k]) {
            return false;
        }
    }
    return true;
}

void setFirmwareServerSettings(FirmwareServerSettings settings) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    storedSettings() = std::move(settings);
}

// Returns a copy, so a request under way keeps its settings when new ones are stored.
FirmwareServerSettings firmwareServerSettings() {
    std::lock_guard<std::mutex> lock(settingsMutex());
    return storedSettings();
}

std::atomic<bool>& serverRequestsCancelled() {
    static std::atomic<bool> cancelled{false};
    return cancelled;
}

std::string requestBody(bool longForm, const std::string& user, const std::string& password,
                        const std::string& requestWord, const std::string& productLine,
                        const std::string& productRelease, const std::string& firmwareName,
                        const std::string& type, const std::string& version, std::string& problem) {
    // The order matters: the short form takes the first six entries, and PCBID goes in front of
    // index 6.
    const std::pair<const char*, const std::string*> fields[] = {
        {"USERNAME", &user},       {"PASSWORD", &password},           {"REQ", &requestWord},
        {"PRODUCTLINE", &productLine}, {"PRODUCTRELEASE", &productRelease},
        {"FIRMWARENAME", &firmwareName}, {"TYPE", &type},             {"VERSION", &version},
    };
    const std::size_t used = longForm ? 8 : 6;
    std::string body;
    for (std::size_t k = 0; k < used; ++k) {
        if (!safeField(*fields[k].second)) {
            problem = std::string("the field ") + fields[k].first +
                      " holds ',' ':' or a control character";
            return std::string();
        }
        // The short form ends "FIRMWARENAME:f,PCBID:ffff", the long one
        // "FIRMWARENAME:f,PCBID:ffff,TYPE:t,VERSION:v". In the short form type and version are
        // neither sent nor checked.
        if (k == 6) {
            body += ",PCBID:ffff";  // the short form ends here; the long one goes on
        }
        body += (k == 0 ? "" : ",") + std::string(fields[k].first) + ":" + *fields[k].second;
    }
    if (!longForm) {
        body += ",PCBID:ffff";
    }
    // A body of exactly 999 characters still passes; 1000 is refused.
    if (body.size() > kMaxRequestBody) {
        problem = "the request would be " + std::to_string(body.size()) + " characters long (at most " +
                  std::to_string(kMaxRequestBody) + ")";
        return std::string();
    }
    problem.clear();
    return body;
}

namespace {

// One text per thread, so it must be read on the thread that made the request.
std::string& lastProblem() {
    thread_local std::string problem;
    return problem;
}

}  // namespace

std::string lastServerProblem() { return lastProblem(); }

int serverRequest(FirmwareImageSlot& slot, const std::string& requestWord,
                  const std::string& productLine, const std::string& productRelease,
                  const std::string& firmwareName, const std::string& type,
                  const std::string& version, ControllerState& state) {
    // Emptied before anything can fail, so a refused request leaves no text of an earlier reply in
    // the slot. The scanner is reset with it, since a broken-off reply may have left it inside a
    // quoted string.
    slot.textLength = 0;
    slot.collectMode = 0;
    ResponseScanner::instance().reset();

    const FirmwareServerSettings settings = firmwareServerSettings();
    lastProblem().clear();
    if (!isHttpsAddress(settings.baseAddress)) {
        logConsole("firmware server request not sent: the address is not https\n");
        lastProblem() = "the address is not https";
        return kAddressNotHttps;
    }
    const bool oldFamily = state.firmwareFamily() == "old";
    const std::string path = oldFamily ? "/?q=qvfirmware/jsonget_r3" : "/?q=newqvfirmware/jsonget_r4";
    // Asked for only after the address check, since the source may block while it looks the
    // password up.
    const std::string password = settings.passwordSource ? settings.passwordSource() : std::string();
    std::string problem;
    const std::string body = requestBody(!oldFamily, settings.user, password, requestWord, productLine,
                                         productRelease, firmwareName, type, version, problem);
    // A finished body holds at least its field names, so empty can only mean a refusal.
    if (body.empty()) {
        logConsole("firmware server request not sent: %s\n", problem.c_str());
        lastProblem() = "the request was not sent: " + problem;
        return kRequestNotSent;
    }
    // Looked at again after the password lookup, which can take a while; a cancel during it opens
    // no connection.
    if (serverRequestsCancelled().load()) {
        return CURLE_ABORTED_BY_CALLBACK;
    }

    initialiseCurlOnce();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return CURLE_FAILED_INIT;
    }
    Transfer transfer{&slot, &state};
    const std::string url = settings.baseAddress + path;
    curl_slist* headers = curl_slist_append(nullptr, "text/plain");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // https only, for the request and for anything it might be sent on to;
    // and it is sent on to nothing.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Curl keeps only the pointer, so body must stay alive and unchanged until curl_easy_perform()
    // returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes curl check that the certificate names this host.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, settings.caFile.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (settings.traceTransfers) {
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, trace);
    }
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, settings.transferTimeoutSeconds);
    // Curl calls the progress function only with NOPROGRESS off; without this line cancelling
    // would not end a running transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    // Why a transfer failed is said even without the trace.
    char reason[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, reason);
    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) {
        // Curl does not fill the buffer for every error; the general text for the code then stands
        // in.
        logConsole("firmware server: %s\n", reason[0] != '\0' ? reason : curl_easy_strerror(result));
        lastProblem() = reason[0] != '\0' ? reason : curl_easy_strerror(result);
    } else {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // Another status still returns 0 and shows only in the problem text; the reply's body has
        // been scanned by then.
        if (status != 200) {
            lastProblem() = "the server answered HTTP " + std::to_string(status) +
                            (status == 401 || status == 403 ? " (the user or the password is wrong)" : "");
        }
    }
    // The handle does not own the header list, so it is freed separately, once the transfer is
    // over.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return static_cast<int>(result);
}

}  // namespace qv
