// ChildProcess on Windows: CreateProcess with pipes for standard output and
// error, and the environment block of this process with the entries set.
// The ANSI forms of the Windows calls, whatever the program around this file
// defines (Qt defines UNICODE).
#undef UNICODE
#undef _UNICODE
#include <windows.h>
#include <io.h>
#include <fcntl.h>

#include <cctype>
#include <cstring>
#include <map>

#include "support/child_process.h"

namespace qv::test {

namespace {

// One argument as the C runtime of the child splits its command line.
std::string quoted(const std::string& arg) {
    // An empty argument needs the quotes too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
        return arg;
    }
    std::string out = "\"";
    // Backslashes are held back because their meaning depends on what follows: they are literal
    // unless a quote comes next.
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote each held backslash is doubled and one more escapes the quote: one
        // backslash and a quote become three backslashes and a quote.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    // The closing quote comes next, so trailing backslashes are doubled, or the last would escape
    // it.
    out.append(2 * backslashes, '\\');
    out.push_back('"');
    return out;
}

std::string environmentBlock(const std::vector<std::string>& entries) {
    // Names are case-insensitive on Windows; the block is sorted by them.
    std::map<std::string, std::string> variables;
    const auto upper = [](std::string name) {
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return name;
    };
    char* inherited = GetEnvironmentStringsA();
    for (const char* p = inherited; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) {
        const std::string entry = p;
        // The search starts at 1 because Windows keeps entries such as "=C:=C:\dir", whose name
        // itself begins with an equals sign.
        const std::size_t equals = entry.find('=', 1);
        if (equals != std::string::npos) {
            variables[upper(entry.substr(0, equals))] = entry;
        }
    }
    FreeEnvironmentStringsA(inherited);
    // Runs after the inherited entries, so a given "PATH=x" replaces an inherited "Path=y": both
    // have the key PATH.
    for (const std::string& entry : entries) {
        variables[upper(entry.substr(0, entry.find('=')))] = entry;
    }
    std::string block;
    for (const auto& [name, entry] : variables) {
        block += entry;
        block.push_back('\0');
    }
    // Each entry ends in a zero byte; this extra one ends the block.
    block.push_back('\0');
    return block;
}

// The descriptor takes over the handle, so _close also closes the pipe end and CloseHandle must
// not follow. Binary mode leaves line ends to readSome().
int readEnd(HANDLE handle) { return _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY); }

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment, Options options) {
    // Makes the pipe handles inheritable, which the child needs for its write ends.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        return;
    }
    // The read ends stay with this process; the child must not inherit them.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    std::string commandLine = quoted(program);
    for (const std::string& arg : args) {
        commandLine += " " + quoted(arg);
    }
    std::string block = environmentBlock(environment);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION started{};
    // With no separate program name, Windows takes it from the command line, hence the quoting of
    // `program` above.
    const BOOL ok = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, block.data(), nullptr,
                                   &startup, &started);
    // The parent's copies must go: while one is open the pipe does not break, and readSome() would
    // never see the end of the stream.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!ok) {
        CloseHandle(outRead);
        CloseHandle(errRead);
        return;
    }
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    pid_ = static_cast<pid_t>(started.dwProcessId);
    outFd_ = readEnd(outRead);
    errFd_ = readEnd(errRead);
    if (options.closeOut) {
        _close(outFd_);
        outFd_ = -1;
    }
    if (options.closeErr) {
        _close(errFd_);
        errFd_ = -1;
    }
}

ChildProcess::~ChildProcess() {
    // Ending the child first keeps finish() from waiting on one that would run on.
    if (process_ != nullptr && !finished_) {
        TerminateProcess(static_cast<HANDLE>(process_), 1);
        finish();
    }
    for (int fd : {outFd_, errFd_}) {
        if (fd >= 0) _close(fd);
    }
    if (process_ != nullptr) {
        CloseHandle(static_cast<HANDLE>(process_));
    }
}

bool ChildProcess::running() const {
    // A wait of 0 ms only asks: a timeout means the process has not ended.
    return !finished_ && process_ != nullptr && WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_TIMEOUT;
}

// Peeks at each open pipe in turn and reads only where bytes are waiting, so a silent stream
// cannot block the other. Returns true even when nothing came; false only once both are closed.
bool ChildProcess::readSome() {
    if (outFd_ < 0 && errFd_ < 0) {
        return false;
    }
    bool any = false;
    for (int* fd : {&outFd_, &errFd_}) {
        if (*fd < 0) {
            continue;
        }
        DWORD available = 0;
        const HANDLE pipe = reinterpret_cast<HANDLE>(_get_osfhandle(*fd));
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            _close(*fd);  // the child closed its end
            *fd = -1;
            any = true;
            continue;
        }
        if (available == 0) {
            continue;
        }
        char buffer[4096];
        const int got = _read(*fd, buffer, sizeof buffer);
        std::string& text = fd == &outFd_ ? outcome_.out : outcome_.err;
        if (got > 0) {
            // What the child writes as text ends its lines in CR LF; the
            // tests compare lines.
            for (int k = 0; k < got; ++k) {
                if (buffer[k] != '\r' || k + 1 >= got || buffer[k + 1] != '\n') {
                    text.push_back(buffer[k]);
                }
            }
        }
        any = true;
    }
    // Nothing to read and nothing closed: a short sleep keeps the callers' loops from spinning.
    if (!any) {
        Sleep(5);
    }
    return true;
}

ChildOutcome ChildProcess::finish() {
    // Drains the pipes before waiting, since a child blocked on a full pipe would never end.
    while (readSome()) {
    }
    if (!finished_ && process_ != nullptr) {
        WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(static_cast<HANDLE>(process_), &code);
        // Windows reports only an exit code, so a child ended by the destructor also counts as
        // exited, with code 1, and `signal` stays 0.
        outcome_.exited = true;
        outcome_.code = static_cast<int>(code);
        finished_ = true;
    }
    return outcome_;
}

}  // namespace qv::test
