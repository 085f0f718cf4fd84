#pragma once
// The platform side of a failed HID open: one file per platform, chosen by the build.

#include <string>

namespace qv {

// What a failed open means for the user.
enum class OpenErrorKind { None, Permission, Busy, Other };

// The calling thread's last system error (errno, or GetLastError on Windows),
// read right after the failed open, before anything else can change it.
int currentSystemError();
void clearSystemError();

// The error code of a failed open: `captured` from currentSystemError() right
// after it, else what the HID library's error text names; -1 when neither
// tells. Never 0.
int platformOpenError(int captured, const std::string& libraryText);

OpenErrorKind classifyOpenError(int code);

// "Linux", "Windows", "macOS": where this program runs.
const char* platformName();

// The codes of an open refused for want of rights, and of one refused because
// another program has the device (what classifyOpenError reads as
// Permission and Busy), for the simulator's refusals.
int permissionDeniedError();
// A device lock refused as the device's own open would be (this user may
// not open it, or it went): discovery goes on as after a failed open.
bool lockRefusalIsOpenRefusal(int code);
int deviceBusyError();
// An open or lock refused because the node is no longer there: the device
// was re-enumerating (a replug, a controller entering or leaving its loader).
bool deviceWentAway(int code);

// What a user does about a refused open on this platform, as a sentence
// without its full stop ("Install the udev rule ..." on Linux).
const char* permissionAdvice();

// For support: who may open the node at `path` ("crw-rw---- uid 0 gid 0,
// this user may read and write"); empty where paths are not files.
std::string describeNodeAccess(const std::string& path);

}  // namespace qv
