#pragma once
// The supported controllers the backend lists, each with whether this
// program could open it now and, if not, why. Opening is tried only for a
// moment, and never under another program's hands (its lock first).

#include <string>
#include <vector>

#include "device/hid_backend.h"
#include "device/platform_error.h"

namespace qv {

struct ListedController {
    HidInterfaceInfo info;
    int kind = 0;
    bool configurationCollection = false;
    bool opens = false;
    int error = 0;
    OpenErrorKind problem = OpenErrorKind::None;
    std::string node;
    std::string holder;       // another program that has it now
    std::string lockProblem;  // its lock cannot be taken, for another reason
};

// Every interface of a supported id pair, in the backend's order. `listed`
// (when given) is false when the backend gave no list at all: nothing
// listed is then no "no controller".
std::vector<ListedController> listControllers(bool* listed = nullptr);

// Why a listed controller cannot be opened, in words ("another program holds
// it open"); empty when it opens.
const char* openProblemText(OpenErrorKind kind);

}  // namespace qv
