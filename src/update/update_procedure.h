#pragma once
// The firmware update: backup note, loader switch, image download and check,
// block write, read-back, commit and finish. Runs on the update thread.

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "device/controller_state.h"
#include "device/hid_backend.h"

namespace qv {

// Every wait of the update and the clock of the backup name go through here,
// so that tests run the same code in milliseconds.
struct UpdateClock {
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::tm()> localTime;
};
UpdateClock& updateClock();  // the real clock unless replaced

constexpr std::int32_t kMinImageText = 20480;
constexpr std::int32_t kMaxImageText = 367616;
constexpr std::int32_t kImageTrailer = 32;  // marker and checksum

// Year, month, day, hour, minute and second without leading zeros.
std::string backupTimestamp(const std::tm& time);
// "customer = ...\nUSER_VER = a.b\nCORE_VER = c.d", and "\nCONTROLLER = "
// where it was taken from (its location, else its path) when known; no
// final line end.
std::string backupNote(const ControllerState& state, const std::string& controller = std::string());
// confback/qvctrl<timestamp>.conf
std::string backupNotePath(const std::tm& time);
// Writes the note there as a new file (a name that exists gets a suffix:
// qvctrl<timestamp>-2.conf); never overwrites, never writes through a link.
// False (logged) when it cannot; `writtenPath` gets the name it took.
bool writeBackupNote(const ControllerState& state, const std::tm& time, const std::string& controller = std::string(),
                     std::string* writtenPath = nullptr);

// Converts the collected hex text into the slot's image; returns its length.
std::int32_t convertImageText(FirmwareImageSlot& slot);
// The marker and the checksum at the end of an image of n bytes.
bool imageTrailerValid(const FirmwareImageSlot& slot);

// Who follows the update: its steps with a rough percentage, and the phase in
// which the controller must not be interrupted (from the loader switch on).
struct UpdateObserver {
    std::function<void(const std::string& step, int percent)> progress;
    std::function<void(bool writing)> writing;
    // Where the backup note went (relative to the working folder), and
    // whether it could be written.
    std::function<void(const std::string& path, bool written)> backupNote;
    // What the user must know beyond the outcome (the loaders an update left
    // alone because none was known to be its controller's).
    std::function<void(const std::string& text)> problem;
    // The command line stops before the loader switch when the note cannot
    // be written; the window goes on (the note is a courtesy copy there).
    bool stopWithoutBackupNote = false;
};
UpdateObserver& updateObserver();  // silent unless set

// Converts and checks the collected text of a slot: the marker and checksum
// (5, 11), then the text's size (7, 1); 0, -2 or -3 as fetchFirmwareImage.
int checkImageText(ControllerState& state, FirmwareImageSlot& slot);

int fetchFirmwareImage(ControllerState& state, FirmwareImageSlot& slot, const std::string& kind,
                       const std::string& versionText);
// An image from a file in the server's hex text form, for an offline update;
// a file that cannot be read fails as a download would (5, 10).
int loadImageFile(ControllerState& state, FirmwareImageSlot& slot, const std::string& path);

using ImageFetcher = std::function<int(ControllerState& state, FirmwareImageSlot& slot,
                                       const std::string& kind, const std::string& versionText)>;

// How an update ended, for the user: the warning text (a fixed part and what
// follows it; no box when `text` is empty) and the button's new text. The
// fixed parts are the window's texts, so it can pass them through its
// translation lookup.
struct UpdateOutcome {
    const char* text = "";
    std::string suffix;
    const char* button = "";
    // The update failed after the controller went to its loader (or found it
    // there): it stays there until an update finishes. Set by whoever ran
    // the update (lastUpdateLeftInLoader); the record alone does not tell.
    bool leftInLoader = false;
    // What is known beyond the fixed words (how the controller came back
    // after its firmware was written), said after them; empty for none.
    std::string fact;
};
UpdateOutcome updateOutcome(const ControllerState& state);
// Whether the last runUpdate of this program failed after the loader switch
// (or on a controller it found in its loader).
bool lastUpdateLeftInLoader(const ControllerState& state);

int flashImage(ControllerState& state, FirmwareImageSlot& slot, std::uint8_t commitCode);
// Which image is flashed and where its write, read-back and commit sit on
// the way to 100%, for the observer's progress (none without an image name).
struct FlashSteps {
    std::string image;
    int writePercent = 0;
    int readBackPercent = 0;
    int commitPercent = 0;
};
int flashImage(ControllerState& state, FirmwareImageSlot& slot, std::uint8_t commitCode,
               const FlashSteps& steps);
// Takes the controller's lock first and keeps it to the end; follows the
// controller into its loader (findOwnLoader) and only there.
bool runUpdate(ControllerState& state);
// The same procedure with the images from `fetch` instead of the server.
bool runUpdate(ControllerState& state, const ImageFetcher& fetch);

// The loader a controller became after its switch: the one at its
// `location` (where it is plugged in), else, where no place is known, the
// one loader that was not among `loadersBefore`. Several such loaders are
// `ambiguous`: none of them is taken.
struct LoaderSearch {
    std::string path;
    std::vector<std::string> ambiguous;
};
LoaderSearch findOwnLoader(HidBackend* backend, const std::string& location,
                           const std::vector<std::string>& loadersBefore);

// Where the controller of the last runUpdate is plugged in (empty when the
// system does not tell): it comes back there after its loader.
const std::string& lastUpdateLocation();
// The other application controllers the last update's start saw (paths): the
// one that comes back where no location is known is none of these.
const std::vector<std::string>& lastUpdateOthers();
// The one application configuration collection listed now that is none of
// `others`; empty when there is none, or several.
std::string freshApplication(HidBackend* backend, const std::vector<std::string>& others);

}  // namespace qv
