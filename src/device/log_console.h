#pragma once
// Diagnostic lines on standard output (printf style).

#include <cstdio>
#include <functional>
#include <string>

namespace qv {

void logConsole(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Every formatted line is also handed to `observer` (tests, a future log view).
// Pass an empty function to remove it.
void setLogConsoleObserver(std::function<void(const std::string&)> observer);

// QVCTRL_VERBOSE=1 asks for the firmware server exchange's trace as well.
constexpr const char* kVerboseVariable = "QVCTRL_VERBOSE";
bool verboseWanted();

// Where the lines are printed: standard output unless set; null prints nothing.
void setLogConsoleStream(std::FILE* stream);

}  // namespace qv
