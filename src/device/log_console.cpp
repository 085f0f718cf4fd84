/*
 * Formats a diagnostic line once and hands the same text first to the chosen stream, then to the
 * observer if one is set. Both targets live in function-local statics, which are ready at their
 * first use, even from another file's static initialiser.
 */
#include "device/log_console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qv {

namespace {

std::function<void(const std::string&)>& observerSlot() {
    static std::function<void(const std::string&)> observer;
    return observer;
}

}  // namespace

namespace {
std::FILE*& streamSlot() {
    static std::FILE* stream = stdout;
    return stream;
}
}  // namespace

bool verboseWanted() {
    const char* value = std::getenv(kVerboseVariable);
    return value != nullptr && std::string(value) == "1";
}

void setLogConsoleStream(std::FILE* stream) { streamSlot() = stream; }

void setLogConsoleObserver(std::function<void(const std::string&)> observer) {
    observerSlot() = std::move(observer);
}

void logConsole(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list sizing;
    // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
    // real one.
    va_copy(sizing, args);
    const int needed = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (needed < 0) {
        va_end(args);
        return;
    }
    // One more than the measured length, for the terminating zero.
    std::vector<char> text(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);

    if (std::FILE* stream = streamSlot()) {
        std::fputs(text.data(), stream);
        std::fflush(stream);
    }
    if (observerSlot()) {
        observerSlot()(std::string(text.data(), static_cast<std::size_t>(needed)));
    }
}

}  // namespace qv
