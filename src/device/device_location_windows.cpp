// The location path of the USB device behind a HID interface, by the
// configuration manager alone: the interface's device instance, then up its
// parents to the first that has a location path (the HID collection itself
// has none).
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/ascii_text.h"
#include "device/device_location.h"

namespace qv {

namespace {

// Our own declarations of the four calls, taken from cfgmgr32.dll when first
// needed: CM_Get_Device_Interface_PropertyW is missing from some cfgmgr32s
// (Wine 8.0's), and a program that imported it would not start there at all.
using Result = DWORD;  // CONFIGRET
constexpr Result kSuccess = 0x00;      // CR_SUCCESS
constexpr Result kBufferSmall = 0x1A;  // CR_BUFFER_SMALL
constexpr ULONG kLocateNormal = 0;     // CM_LOCATE_DEVNODE_NORMAL: a device present now
constexpr ULONG kLocationPaths = 0x24; // CM_DRP_LOCATION_PATHS, a REG_MULTI_SZ
constexpr ULONG kStringType = 0x12;    // DEVPROP_TYPE_STRING

struct PropertyKey {  // DEVPROPKEY
    GUID fmtid;
    ULONG pid;
};
// DEVPKEY_Device_InstanceId: {78c34fc8-104a-4aca-9ea4-524d52996e57}, 256.
const PropertyKey kInstanceId = {{0x78c34fc8, 0x104a, 0x4aca, {0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57}},
                                 256};

using InterfaceProperty = Result(WINAPI*)(const wchar_t*, const PropertyKey*, ULONG*, BYTE*, ULONG*, ULONG);
using LocateNode = Result(WINAPI*)(DWORD*, const wchar_t*, ULONG);
using ParentOf = Result(WINAPI*)(DWORD*, DWORD, ULONG);
using RegistryProperty = Result(WINAPI*)(DWORD, ULONG, ULONG*, void*, ULONG*, ULONG);

struct ConfigurationManager {
    InterfaceProperty interfaceProperty = nullptr;
    LocateNode locate = nullptr;
    ParentOf parent = nullptr;
    RegistryProperty registryProperty = nullptr;
    bool usable() const { return interfaceProperty && locate && parent && registryProperty; }
};

template <typename Function>
Function resolve(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const ConfigurationManager& configurationManager() {
    static const ConfigurationManager calls = [] {
        ConfigurationManager found;
        // Kept loaded for the life of the process, as hidapi keeps it.
        HMODULE module = LoadLibraryW(L"cfgmgr32.dll");
        if (module != nullptr) {
            found.interfaceProperty = resolve<InterfaceProperty>(module, "CM_Get_Device_Interface_PropertyW");
            found.locate = resolve<LocateNode>(module, "CM_Locate_DevNodeW");
            found.parent = resolve<ParentOf>(module, "CM_Get_Parent");
            found.registryProperty = resolve<RegistryProperty>(module, "CM_Get_DevNode_Registry_PropertyW");
        }
        return found;
    }();
    return calls;
}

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

// The device instance id of the device an interface belongs to.
std::wstring instanceIdOf(const ConfigurationManager& calls, const std::wstring& interfacePath) {
    ULONG type = 0;
    ULONG size = 0;
    if (calls.interfaceProperty(interfacePath.c_str(), &kInstanceId, &type, nullptr, &size, 0) != kBufferSmall ||
        size == 0) {
        return std::wstring();
    }
    std::vector<BYTE> id(size + sizeof(wchar_t), 0);
    if (calls.interfaceProperty(interfacePath.c_str(), &kInstanceId, &type, id.data(), &size, 0) != kSuccess ||
        type != kStringType) {
        return std::wstring();
    }
    return reinterpret_cast<const wchar_t*>(id.data());
}

// The first location path of a devnode, or "" where it has none.
std::wstring firstLocationPath(const ConfigurationManager& calls, DWORD node) {
    ULONG type = 0;
    ULONG length = 0;
    if (calls.registryProperty(node, kLocationPaths, &type, nullptr, &length, 0) != kBufferSmall || length == 0) {
        return std::wstring();
    }
    // Room for the list's two closing NULs even if the value lacks them.
    std::vector<BYTE> paths(length + 2 * sizeof(wchar_t), 0);
    if (calls.registryProperty(node, kLocationPaths, &type, paths.data(), &length, 0) != kSuccess ||
        type != REG_MULTI_SZ) {
        return std::wstring();
    }
    return reinterpret_cast<const wchar_t*>(paths.data());
}

// A location path is its devnode's parent's with one element added. The
// interface of a composite USB device adds USBMI(n) to its device's; the
// device's own ("...#USB(2)") is the place, the same for each of its
// interfaces and for the loader the controller becomes.
std::wstring deviceOfInterface(const std::wstring& path) {
    const std::wstring::size_type last = path.rfind(L'#');
    if (last != std::wstring::npos && path.compare(last + 1, 6, L"USBMI(") == 0 && path.back() == L')') {
        return path.substr(0, last);
    }
    return path;
}

}  // namespace

std::string interfaceLocation(const std::string& path) {
    const ConfigurationManager& calls = configurationManager();
    if (!calls.usable()) {
        return std::string();
    }
    const std::wstring id = instanceIdOf(calls, widen(path));
    DWORD node = 0;
    if (id.empty() || calls.locate(&node, id.c_str(), kLocateNormal) != kSuccess) {
        return std::string();
    }
    constexpr int kMaxSteps = 4;  // collection, USB interface, USB device, and one to spare
    for (int step = 0; step < kMaxSteps; ++step) {
        const std::wstring place = firstLocationPath(calls, node);
        if (!place.empty()) {
            return narrow(deviceOfInterface(place).c_str());
        }
        DWORD parent = 0;
        if (calls.parent(&parent, node, 0) != kSuccess) {
            break;
        }
        node = parent;
    }
    return std::string();
}

// A replugged device comes back under the same interface path, and the path
// tells nothing more: cannot tell.
std::string nodeIdentity(const std::string&) { return std::string(); }

bool sameDeviceName(const std::string& a, const std::string& b) {
    // ASCII letters only: paths and location paths are made of them.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace qv
