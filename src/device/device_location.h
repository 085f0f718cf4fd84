#pragma once
// Where a HID interface is plugged in: one file per platform.

#include <string>

namespace qv {

// The physical location of the device behind the interface at `path`: on
// Linux "usb:" and the USB port path ("usb:1-1.2", from udev), on Windows
// the device's first location path. It stays the same when the controller
// re-enumerates (its loader, a replug into the same port). Empty when the
// system does not tell (a device not on USB).
std::string interfaceLocation(const std::string& path);

// What tells the node at `path` from a later one under the same name (its
// device and inode on Linux): a replug gives another. Empty when the system
// does not tell (Windows, a path that is no node).
std::string nodeIdentity(const std::string& path);

// Whether two names of an interface (paths, or locations) name the same one,
// as the system compares them: exactly on Linux; on Windows without regard
// to case, as Windows treats device paths and location paths.
bool sameDeviceName(const std::string& a, const std::string& b);

}  // namespace qv
