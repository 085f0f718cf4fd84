// The location path of the USB device behind a HID interface: the
// interface's device instance, then up its parents to the first that has
// one (the HID collection itself has none).
#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include <string>
#include <vector>

#include "device/ascii_text.h"
#include "device/device_location.h"

namespace qv {

namespace {

std::wstring widen(const std::string& text) {
    std::wstring wide;
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (size > 0) {
        wide.resize(static_cast<std::size_t>(size));
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], size);
        wide.resize(static_cast<std::size_t>(size - 1));
    }
    return wide;
}

}  // namespace

std::string interfaceLocation(const std::string& path) {
    const std::wstring interfacePath = widen(path);
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        return std::string();
    }
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    DWORD needed = 0;
    // The detail call without a buffer fails for want of room, but fills in
    // the device the interface belongs to, which is all that is needed here.
    const bool known = SetupDiOpenDeviceInterfaceW(set, interfacePath.c_str(), 0, &interfaceData) &&
                       (SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &needed, &device) ||
                        GetLastError() == ERROR_INSUFFICIENT_BUFFER) &&
                       device.DevInst != 0;
    DEVINST node = known ? device.DevInst : 0;
    SetupDiDestroyDeviceInfoList(set);
    constexpr int kMaxSteps = 4;  // collection, HID device, USB interface, USB device
    for (int step = 0; node != 0 && step < kMaxSteps; ++step) {
        ULONG type = 0;
        ULONG length = 0;
        if (CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_PATHS, &type, nullptr, &length, 0) ==
                CR_BUFFER_SMALL &&
            length > 0) {
            std::vector<BYTE> paths(length + 2 * sizeof(wchar_t), 0);
            if (CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_PATHS, &type, paths.data(), &length, 0) ==
                    CR_SUCCESS &&
                type == REG_MULTI_SZ) {
                return narrow(reinterpret_cast<const wchar_t*>(paths.data()));  // the first of the list
            }
        }
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) {
            break;
        }
        node = parent;
    }
    return std::string();
}

// A replugged device comes back under the same interface path, and the path
// tells nothing more: cannot tell.
std::string nodeIdentity(const std::string&) { return std::string(); }

}  // namespace qv
