#pragma once
// After an update's finish command: whether the controller came back, in
// application mode, running the firmware that was written, as the
// controller itself says.

#include <cstdint>
#include <string>

#include "device/controller_state.h"
#include "update/update_procedure.h"

namespace qv {

// A firmware version, major.minor; not known when major is negative.
struct FirmwareVersion {
    int major = -1;
    int minor = 0;
    bool known() const { return major >= 0; }
    bool operator==(const FirmwareVersion& other) const { return major == other.major && minor == other.minor; }
};

// "2.7"; "" when not known.
std::string versionText(const FirmwareVersion& version);
// "2.7" as the command line and the collection write it (each part 0 to
// 255); false for anything else.
bool parseFirmwareVersion(const std::string& text, FirmwareVersion& version);

// Stages of updateState 6 after a complete write and finish: the firmware
// was written, but the controller was not seen running it.
constexpr std::int32_t kStageNotAnswering = 12;
constexpr std::int32_t kStageBackInLoader = 13;
constexpr std::int32_t kStageOtherVersion = 14;
bool isReturnStage(std::int32_t stage);

// How long an update waits for its controller to come back: half-second
// tries, ten seconds in all.
constexpr int kReturnTries = 20;

struct UpdateReturn {
    enum How { Running, NotAnswering, InLoader, OtherVersion };
    How how = NotAnswering;
    FirmwareVersion expected;  // written, when known
    FirmwareVersion running;   // what it runs, when it came back in application mode
};

// Waits (`tries` times half a second) until the controller at `location`
// (or, unknown, the one discovery finds) answers in application mode; then
// compares its user version with `expected` (any, when not known). A
// controller whose last answer came from its loader is InLoader, one that
// never answered NotAnswering. The record gets what the controller said.
UpdateReturn awaitUpdatedController(ControllerState& state, const std::string& location, int tries,
                                    FirmwareVersion expected);

// Leaves the return in the record: 64 stays for Running, anything else is
// updateState 6 with its stage.
void recordUpdateReturn(ControllerState& state, const UpdateReturn& back);

// The fact for people, "The firmware was written, but ..."; empty when the
// controller runs what was written.
std::string updateReturnFact(const UpdateReturn& back);

// The whole update as the window and the command line run it: the
// procedure (images from `fetch`), then, once the controller took the
// finish command, its return awaited where it is plugged in and recorded.
struct UpdateRun {
    bool written = false;  // the controller took the finish command
    UpdateReturn back;     // how it came back, when written
    UpdateOutcome outcome;  // in words, with what is known beyond them
};
UpdateRun updateAndAwaitReturn(ControllerState& state, const ImageFetcher& fetch, FirmwareVersion expected);

}  // namespace qv
