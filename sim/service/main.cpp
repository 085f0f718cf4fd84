// qvctrl-sim: simulated controllers as a service, on a Unix socket, so that
// the window and every qvctrl-cli call use the same controllers.
//   qvctrl-sim [--socket PATH] PROFILE[,OPTIONS] [PROFILE[,OPTIONS]...]
//   qvctrl-sim [--socket PATH] plug N | unplug N | hold N | touch N X Y [--for MS]
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/device_lock.h"
#include "device/protocol.h"
#include "simulator_options.h"
#include "service/service_client.h"
#include "service/simulator_service.h"

namespace {

using qv::sim::SimulatorService;
namespace wire = qv::sim::wire;

#ifndef QVCTRL_VERSION
#define QVCTRL_VERSION "unknown"
#endif

int stopPipe[2] = {-1, -1};
constexpr int kReapIntervalMs = 200;
// A listing of every controller's interfaces fits in one frame.
constexpr std::size_t kMaxControllers = 32;

void serveRequests(int fd, std::uint64_t client, SimulatorService& service, std::mutex& serviceMutex);

void onStop(int) {
    const char byte = 's';
    const ssize_t ignored = ::write(stopPipe[1], &byte, 1);
    (void)ignored;
}

// A word from the command line as it may be printed: printable ASCII, at
// most 40 characters.
std::string shown(const std::string& word) {
    std::string text;
    for (const char c : word.substr(0, 40)) {
        text += c >= 0x20 && c < 0x7F && c != '"' && c != '\\' ? c : '?';
    }
    return word.size() > 40 ? text + "..." : text;
}

int usage(std::FILE* to = stderr) {
    std::fprintf(to,
                 "usage: qvctrl-sim [--socket PATH] [--report-log FILE] PROFILE[,OPTIONS] [PROFILE[,OPTIONS]...]\n"
                 "       qvctrl-sim [--socket PATH] plug N | unplug N | hold N\n"
                 "       qvctrl-sim [--socket PATH] touch N X Y [--for MS]\n"
                 "hold N holds controller N as another program would, until it is stopped;\n"
                 "touch N X Y puts a finger on controller N at X, Y (controller units, 0 to 4095)\n"
                 "for MS milliseconds (1000 unless given);\n"
                 "PROFILE and OPTIONS as QVCTRL_DEVICE=simulator:PROFILE,OPTIONS takes them;\n"
                 "the default socket is %s\nprofiles: %s\n",
                 qv::sim::defaultServiceSocket().c_str(), qv::sim::profileNames().c_str());
    return 2;
}

// Who is at the other end of a client's connection, as the system says.
std::string peerName(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0) {
        return "another program";
    }
    return qv::describeProcess(peer.pid);
}

// One client: requests in, replies out, until it goes or sends nonsense;
// then it gives back the controllers it held.
void serve(int fd, std::uint64_t client, SimulatorService& service, std::mutex& serviceMutex) {
    {
        const std::string name = peerName(fd);
        std::lock_guard<std::mutex> lock(serviceMutex);
        service.clientCame(client, name);
    }
    serveRequests(fd, client, service, serviceMutex);
    std::lock_guard<std::mutex> lock(serviceMutex);
    service.clientWent(client);
}

void serveRequests(int fd, std::uint64_t client, SimulatorService& service, std::mutex& serviceMutex) {
    std::vector<std::uint8_t> pending;
    std::uint8_t buffer[4096];
    for (;;) {
        wire::Message request;
        std::size_t used = 0;
        const wire::Decoded decoded = wire::decodeMessage(pending.data(), pending.size(), request, used);
        if (decoded == wire::Decoded::Bad) {
            break;
        }
        if (decoded == wire::Decoded::Complete) {
            pending.erase(pending.begin(), pending.begin() + static_cast<long>(used));
            std::vector<std::uint8_t> reply;
            {
                // The simulators guard themselves; this keeps one request's
                // list and open consistent with another's plug.
                std::lock_guard<std::mutex> lock(serviceMutex);
                reply = service.reply(request, client);
            }
            if (reply.empty()) {
                reply = wire::encodeMessage(static_cast<std::uint8_t>(wire::Status::Failed), {});
            }
            std::size_t sent = 0;
            while (sent < reply.size()) {
                const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                sent += static_cast<std::size_t>(n);
            }
            continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.insert(pending.end(), buffer, buffer + n);
    }
}

// Controller N of a command line, 1 to 255; 0 (said) when it is none.
long controllerNumber(const std::string& number) {
    const long n = number.size() <= 3 && !number.empty() &&
                           number.find_first_not_of("0123456789") == std::string::npos && number[0] != '0'
                       ? std::strtol(number.c_str(), nullptr, 10)
                       : 0;
    if (n < 1 || n > 255) {
        std::fprintf(stderr, "qvctrl-sim: \"%s\" is no controller number (1 to 255)\n", shown(number).c_str());
        return 0;
    }
    return n;
}

// A whole number from 0 to `most` as typed; -1 (said) for anything else.
long wholeNumber(const std::string& text, long most, const char* what) {
    const bool digits = !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
    const long value = digits ? std::strtol(text.c_str(), nullptr, 10) : -1;
    if (value < 0 || value > most) {
        std::fprintf(stderr, "qvctrl-sim: \"%s\" is no %s (0 to %ld)\n", shown(text).c_str(), what, most);
        return -1;
    }
    return value;
}

int control(const std::string& socketPath, const std::string& verb, const std::string& number,
            const std::vector<std::uint8_t>& more = {}) {
    const long n = controllerNumber(number);
    if (n == 0) {
        return usage();
    }
    qv::sim::ServiceClient client(socketPath);
    wire::Message reply;
    const wire::Op op = verb == "plug" ? wire::Op::Plug : verb == "touch" ? wire::Op::Touch : wire::Op::Unplug;
    std::vector<std::uint8_t> payload = {static_cast<std::uint8_t>(n)};
    payload.insert(payload.end(), more.begin(), more.end());
    if (!client.exchange(op, payload, reply)) {
        const std::string problem = client.lastProblem();
        std::fprintf(stderr, "qvctrl-sim: %s\n",
                     problem.empty() ? ("no service answers on " + socketPath).c_str() : problem.c_str());
        return 1;
    }
    if (reply.code != static_cast<std::uint8_t>(wire::Status::Ok)) {
        std::fprintf(stderr, "qvctrl-sim: there is no controller %ld\n", n);
        return 1;
    }
    return 0;
}

// Holds controller N's configuration interface, as a program that has it
// open would, until SIGTERM or SIGINT: what a held controller looks like to
// every other program. It claims the controller through the service's own
// client, as every program's claim is made.
int hold(const std::string& socketPath, const std::string& number) {
    const long n = controllerNumber(number);
    if (n == 0) {
        return usage();
    }
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    qv::sim::ServiceClient client(socketPath);
    std::vector<qv::sim::ServiceInterface> interfaces;
    if (!client.list(interfaces)) {
        const std::string problem = client.lastProblem();
        std::fprintf(stderr, "qvctrl-sim: %s\n",
                     problem.empty() ? ("no service answers on " + socketPath).c_str() : problem.c_str());
        return 1;
    }
    const std::string location = SimulatorService::servicePort(static_cast<std::size_t>(n - 1));
    for (const qv::sim::ServiceInterface& info : interfaces) {
        if (info.location != location || info.usagePage != qv::kVendorUsagePage || info.usage != qv::kVendorUsage) {
            continue;
        }
        const qv::sim::ClaimOutcome claimed = client.claim(info.path);
        if (claimed.result != qv::sim::ClaimOutcome::Result::Claimed) {
            std::fprintf(stderr, "qvctrl-sim: controller %ld cannot be held: %s\n", n,
                         claimed.result == qv::sim::ClaimOutcome::Result::Busy ? ("held by " + claimed.holder).c_str()
                                                                                : claimed.problem.c_str());
            return 1;
        }
        std::printf("HELD %s\n", info.path.c_str());
        std::fflush(stdout);
        // Held until a signal; an unplug (the service lets go of an unplugged
        // controller, even one plugged in again at once) or the service's
        // end ends the hold, said.
        const timespec tick{0, 200 * 1000 * 1000};
        for (;;) {
            if (sigtimedwait(&stops, nullptr, &tick) >= 0) {
                client.release(info.path);
                return 0;
            }
            switch (client.claimStanding(info.path)) {
            case qv::sim::ClaimStanding::Ours:
                continue;
            case qv::sim::ClaimStanding::Gone:
                std::fprintf(stderr, "qvctrl-sim: controller %ld was unplugged; it is no longer held\n", n);
                return 1;
            case qv::sim::ClaimStanding::NoAnswer:
                std::fprintf(stderr, "qvctrl-sim: the service on %s has stopped; controller %ld is no longer held\n",
                             socketPath.c_str(), n);
                return 1;
            }
        }
    }
    std::fprintf(stderr, "qvctrl-sim: there is no controller %ld\n", n);
    return 1;
}

// The service's claim on its socket's name: a lock file beside it, held for
// the service's life (the system drops it however the service ends). A
// socket is taken over only when no service holds that lock.
int holdSocketName(const std::string& path) {
    const std::string lockPath = path + ".lock";
    const mode_t previous = ::umask(0177);
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::umask(previous);
    if (fd < 0) {
        std::fprintf(stderr, "qvctrl-sim: cannot make the lock %s: %s\n", lockPath.c_str(), std::strerror(errno));
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "qvctrl-sim: a service already runs on %s\n", path.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

int listenOn(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "qvctrl-sim: the socket path is too long: %s\n", path.c_str());
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A live service that predates the lock file still answers: left alone.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::fprintf(stderr, "qvctrl-sim: a service already runs on %s\n", path.c_str());
        ::close(fd);
        return -1;
    }
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            std::fprintf(stderr, "qvctrl-sim: %s is there and is no socket: it is left alone\n", path.c_str());
            ::close(fd);
            return -1;
        }
        ::unlink(path.c_str());
    }
    const mode_t previous = ::umask(0177);  // the socket is the user's alone: 0600
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(previous);
    if (!bound || ::listen(fd, 16) != 0) {
        std::fprintf(stderr, "qvctrl-sim: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::string socketPath = qv::sim::defaultServiceSocket();
    std::string reportLogPath;
    std::string fingerFor;  // touch --for MS
    std::vector<std::string> words;
    for (int k = 1; k < argc; ++k) {
        const std::string word = argv[k];
        if (word == "--socket" && k + 1 < argc) {
            socketPath = argv[++k];
            if (socketPath.empty()) {
                std::fprintf(stderr, "qvctrl-sim: --socket needs a path\n");
                return usage();
            }
        } else if (word == "--report-log" && k + 1 < argc) {
            reportLogPath = argv[++k];
        } else if (word == "--for" && k + 1 < argc) {
            fingerFor = argv[++k];
        } else if (word == "--help" || word == "-h") {
            usage(stdout);
            return 0;
        } else if (word == "--version") {
            std::printf("qvctrl-sim %s\n", QVCTRL_VERSION);
            return 0;
        } else if (word.rfind("--", 0) == 0) {
            return usage();
        } else {
            words.push_back(word);
        }
    }
    if (words.empty()) {
        return usage();
    }
    if (!fingerFor.empty() && words[0] != "touch") {
        return usage();  // --for goes with touch alone
    }
    if (words[0] == "plug" || words[0] == "unplug") {
        return words.size() == 2 ? control(socketPath, words[0], words[1]) : usage();
    }
    if (words[0] == "hold") {
        return words.size() == 2 ? hold(socketPath, words[1]) : usage();
    }
    if (words[0] == "touch") {
        if (words.size() != 4) {
            return usage();
        }
        const long x = wholeNumber(words[2], 4095, "X position");
        const long y = wholeNumber(words[3], 4095, "Y position");
        const long milliseconds = fingerFor.empty() ? 1000 : wholeNumber(fingerFor, 3600000, "duration in ms");
        if (x < 0 || y < 0 || milliseconds < 0) {
            return usage();
        }
        const auto u16 = [](long value) {
            return std::vector<std::uint8_t>{static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        };
        std::vector<std::uint8_t> more = u16(x);
        for (const std::uint8_t byte : u16(y)) more.push_back(byte);
        for (int shift = 24; shift >= 0; shift -= 8) more.push_back(static_cast<std::uint8_t>(milliseconds >> shift));
        return control(socketPath, "touch", words[1], more);
    }

    std::vector<std::shared_ptr<qv::sim::ControllerSimulator>> controllers;
    for (const std::string& word : words) {
        qv::sim::SimulatorOptions chosen;
        if (word.empty() || !qv::sim::parseSimulatorOptions(word, chosen)) {
            std::fprintf(stderr, "qvctrl-sim: \"%s\" is not a profile with options (profiles: %s)\n",
                         shown(word).c_str(), qv::sim::profileNames().c_str());
            return usage();
        }
        controllers.push_back(qv::sim::createSimulator(chosen, qv::sim::openErrorCode(chosen.openError)));
    }
    if (controllers.size() > kMaxControllers) {
        std::fprintf(stderr, "qvctrl-sim: at most %zu controllers\n", kMaxControllers);
        return usage();
    }
    SimulatorService service(controllers);
    std::mutex serviceMutex;
    std::FILE* reportLog = nullptr;
    if (!reportLogPath.empty()) {
        reportLog = std::fopen(reportLogPath.c_str(), "a");
        if (reportLog == nullptr) {
            std::fprintf(stderr, "qvctrl-sim: cannot write the report log %s: %s\n", reportLogPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
        // Called under the service's lock: one line at a time, in order,
        // each with the seconds since the service started.
        const auto started = std::chrono::steady_clock::now();
        service.setReportLog([reportLog, started](const std::string& line) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::fprintf(reportLog, "%s at %.3fs\n", line.c_str(), seconds);
            std::fflush(reportLog);
        });
    }

    if (::pipe(stopPipe) != 0) {
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const int nameLock = holdSocketName(socketPath);
    if (nameLock < 0) {
        return 1;
    }
    const int listening = listenOn(socketPath);
    if (listening < 0) {
        // The lock is ours (held): nothing of this run stays behind.
        ::unlink((socketPath + ".lock").c_str());
        return 1;
    }
    std::printf("READY socket=%s controllers=%zu\n", socketPath.c_str(), controllers.size());
    std::fflush(stdout);

    struct Client {
        int fd;
        std::thread thread;
        std::atomic<bool> gone{false};
    };
    std::list<Client> clients;
    std::uint64_t clientCount = 0;
    // A client that went leaves nothing behind: its thread is joined and its
    // descriptor closed here (the thread never closes it, so that the number
    // cannot be reused while the stop below may still shut it down).
    const auto reap = [&clients] {
        for (auto client = clients.begin(); client != clients.end();) {
            if (client->gone) {
                client->thread.join();
                ::close(client->fd);
                client = clients.erase(client);
            } else {
                ++client;
            }
        }
    };
    for (;;) {
        pollfd fds[2] = {{listening, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, kReapIntervalMs) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) {
            break;
        }
        reap();
        if ((fds[0].revents & POLLIN) != 0) {
            const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                clients.emplace_back();
                Client& client = clients.back();
                client.fd = fd;
                client.thread = std::thread(
                    [&client, &service, &serviceMutex, number = ++clientCount] {
                        serve(client.fd, number, service, serviceMutex);
                        client.gone = true;
                    });
            } else if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: wait for clients to go rather than spin.
                ::poll(nullptr, 0, kReapIntervalMs);
            }
        }
    }
    ::close(listening);
    ::unlink(socketPath.c_str());
    ::unlink((socketPath + ".lock").c_str());
    ::close(nameLock);
    for (Client& client : clients) {
        ::shutdown(client.fd, SHUT_RDWR);
    }
    for (Client& client : clients) {
        client.thread.join();
        ::close(client.fd);
    }
    if (reportLog != nullptr) {
        std::fclose(reportLog);
    }
    std::fprintf(stderr, "qvctrl-sim: stopped\n");
    return 0;
}
