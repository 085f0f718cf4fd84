// The location path of the USB device behind a HID interface: the
// interface's device instance, then up its parents to the first that has
// one (the HID collection itself has none).
#include <windows.h>
#include <initguid.h>
#include <devpkey.h>
#include <cfgmgr32.h>

#include <string>
#include <vector>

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

std::string narrow(const wchar_t* text) {
    std::string result;
    for (; text != nullptr && *text != L'\0'; ++text) {
        result.push_back(*text >= 0x20 && *text < 0x7F ? static_cast<char>(*text) : '?');
    }
    return result;
}

}  // namespace

std::string interfaceLocation(const std::string& path) {
    const std::wstring interfacePath = widen(path);
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    if (CM_Get_Device_Interface_PropertyW(interfacePath.c_str(), &DEVPKEY_Device_InstanceId, &type, nullptr, &size,
                                          0) != CR_BUFFER_SMALL ||
        size == 0) {
        return std::string();
    }
    std::vector<BYTE> instance(size + sizeof(wchar_t), 0);
    if (CM_Get_Device_Interface_PropertyW(interfacePath.c_str(), &DEVPKEY_Device_InstanceId, &type, instance.data(),
                                          &size, 0) != CR_SUCCESS ||
        type != DEVPROP_TYPE_STRING) {
        return std::string();
    }
    DEVINST node = 0;
    if (CM_Locate_DevNodeW(&node, reinterpret_cast<wchar_t*>(instance.data()), CM_LOCATE_DEVNODE_NORMAL) !=
        CR_SUCCESS) {
        return std::string();
    }
    constexpr int kMaxSteps = 4;  // collection, HID device, USB interface, USB device
    for (int step = 0; step < kMaxSteps; ++step) {
        ULONG length = 0;
        if (CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_LocationPaths, &type, nullptr, &length, 0) ==
                CR_BUFFER_SMALL &&
            length > 0) {
            std::vector<BYTE> paths(length + 2 * sizeof(wchar_t), 0);
            if (CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_LocationPaths, &type, paths.data(), &length, 0) ==
                    CR_SUCCESS &&
                type == DEVPROP_TYPE_STRING_LIST) {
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

}  // namespace qv
