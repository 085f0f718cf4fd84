// The USB port path of a hidraw node's device, from udev: the sysname of its
// usb_device ancestor ("1-1.2": bus 1, port 1, then port 2 of that hub).
#include <libudev.h>
#include <sys/stat.h>

#include <memory>

#include "device/device_location.h"

namespace qv {

std::string interfaceLocation(const std::string& path) {
    const std::string prefix = "/dev/";
    if (path.rfind(prefix, 0) != 0 || path.find('/', prefix.size()) != std::string::npos) {
        return std::string();
    }
    std::unique_ptr<udev, decltype(&udev_unref)> context(udev_new(), &udev_unref);
    if (context == nullptr) {
        return std::string();
    }
    std::unique_ptr<udev_device, decltype(&udev_device_unref)> node(
        udev_device_new_from_subsystem_sysname(context.get(), "hidraw", path.substr(prefix.size()).c_str()),
        &udev_device_unref);
    if (node == nullptr) {
        return std::string();
    }
    // The parent is owned by the child: not unreferenced here.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(node.get(), "usb", "usb_device");
    const char* port = usb != nullptr ? udev_device_get_sysname(usb) : nullptr;
    return port != nullptr && *port != '\0' ? "usb:" + std::string(port) : std::string();
}

std::string nodeIdentity(const std::string& path) {
    struct stat node {};
    if (::stat(path.c_str(), &node) != 0) {
        return std::string();
    }
    return std::to_string(node.st_dev) + ":" + std::to_string(node.st_ino);
}

bool sameDeviceName(const std::string& a, const std::string& b) { return a == b; }

}  // namespace qv
