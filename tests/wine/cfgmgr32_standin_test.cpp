// The stand-in cfgmgr32 (cfgmgr32_standin.c) answers as Windows documents
// its calls, so that what passes against it under Wine is what Windows
// gives: the device tree up from the bed's controller, the CONFIGRET codes,
// the buffer protocol of the property calls. Run by scripts/test-wine-hid
// inside the bed, beside the stand-in (it skips elsewhere).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Result = DWORD;  // CONFIGRET
constexpr Result kSuccess = 0x00;
constexpr Result kInvalidPointer = 0x03;
constexpr Result kInvalidFlag = 0x04;
constexpr Result kInvalidDevnode = 0x05;
constexpr Result kNoSuchDevnode = 0x0D;
constexpr Result kBufferSmall = 0x1A;
constexpr Result kNoSuchValue = 0x25;
constexpr Result kInvalidProperty = 0x35;
constexpr ULONG kLocationPaths = 0x24;  // CM_DRP_LOCATION_PATHS
constexpr ULONG kHardwareId = 0x02;     // CM_DRP_HARDWAREID
constexpr ULONG kStringList = 0x2012;   // DEVPROP_TYPE_STRING_LIST

struct PropertyKey {  // DEVPROPKEY
    GUID fmtid;
    ULONG pid;
};
const PropertyKey kInstanceId = {{0x78c34fc8, 0x104a, 0x4aca, {0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57}},
                                 256};
const PropertyKey kLocationPathsKey = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 37};
// GUID_DEVINTERFACE_HID: {4d1e55b2-f16f-11cf-88cb-001111000030}.
GUID hidInterfaces = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

struct Calls {
    Result(WINAPI* listSize)(ULONG*, GUID*, wchar_t*, ULONG) = nullptr;
    Result(WINAPI* list)(GUID*, wchar_t*, wchar_t*, ULONG, ULONG) = nullptr;
    Result(WINAPI* interfaceProperty)(const wchar_t*, const PropertyKey*, ULONG*, BYTE*, ULONG*, ULONG) = nullptr;
    Result(WINAPI* locate)(DWORD*, const wchar_t*, ULONG) = nullptr;
    Result(WINAPI* parent)(DWORD*, DWORD, ULONG) = nullptr;
    Result(WINAPI* registryProperty)(DWORD, ULONG, ULONG*, void*, ULONG*, ULONG) = nullptr;
    Result(WINAPI* property)(DWORD, const PropertyKey*, ULONG*, BYTE*, ULONG*, ULONG) = nullptr;
};

template <typename Function>
void take(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

class StandIn : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("QVCTRL_HID_BED_CONTROL") == nullptr) {
            GTEST_SKIP() << "runs inside scripts/wine-hid-bed (scripts/test-wine-hid)";
        }
        HMODULE module = LoadLibraryW(L"cfgmgr32.dll");
        ASSERT_NE(module, nullptr);
        take(module, "CM_Get_Device_Interface_List_SizeW", calls.listSize);
        take(module, "CM_Get_Device_Interface_ListW", calls.list);
        take(module, "CM_Get_Device_Interface_PropertyW", calls.interfaceProperty);
        take(module, "CM_Locate_DevNodeW", calls.locate);
        take(module, "CM_Get_Parent", calls.parent);
        take(module, "CM_Get_DevNode_Registry_PropertyW", calls.registryProperty);
        take(module, "CM_Get_DevNode_PropertyW", calls.property);
        ASSERT_TRUE(calls.listSize && calls.list && calls.interfaceProperty && calls.locate && calls.parent &&
                    calls.registryProperty && calls.property)
            << "not the stand-in: WINEDLLOVERRIDES=cfgmgr32=n,b, and the DLL beside the program";
    }

    // The device instance of the bed's first HID interface.
    std::wstring firstHidInstance() {
        ULONG size = 0;
        EXPECT_EQ(calls.listSize(&size, &hidInterfaces, nullptr, 0), kSuccess);
        std::vector<wchar_t> paths(size + 1, 0);
        EXPECT_EQ(calls.list(&hidInterfaces, nullptr, paths.data(), size, 0), kSuccess);
        for (const wchar_t* path = paths.data(); *path != 0; path += wcslen(path) + 1) {
            if (_wcsnicmp(path, L"\\\\?\\hid#vid_0547&pid_3003", 25) != 0) continue;
            ULONG type = 0;
            ULONG bytes = 0;
            if (calls.interfaceProperty(path, &kInstanceId, &type, nullptr, &bytes, 0) != kBufferSmall) continue;
            std::vector<BYTE> id(bytes, 0);
            if (calls.interfaceProperty(path, &kInstanceId, &type, id.data(), &bytes, 0) == kSuccess) {
                return reinterpret_cast<const wchar_t*>(id.data());
            }
        }
        return std::wstring();
    }

    // The node's value of a CM_DRP_ property, read as a caller must (size
    // first); "" when it has none.
    std::wstring registryValue(DWORD node, ULONG property, ULONG* type = nullptr) {
        ULONG bytes = 0;
        if (calls.registryProperty(node, property, type, nullptr, &bytes, 0) != kBufferSmall) return std::wstring();
        std::vector<BYTE> value(bytes + sizeof(wchar_t), 0);
        EXPECT_EQ(calls.registryProperty(node, property, type, value.data(), &bytes, 0), kSuccess);
        return std::wstring(reinterpret_cast<const wchar_t*>(value.data()), bytes / sizeof(wchar_t));
    }

    Calls calls;
};

// Up from the bed's HID collection: its winebus device, the one that has
// the location path of the USB port, Wine's bus, the root; each handle the
// same on every call for the same device.
TEST_F(StandIn, ItsTreeLeadsFromTheCollectionToTheRoot) {
    const std::wstring id = firstHidInstance();
    ASSERT_EQ(id.rfind(L"HID\\VID_0547&PID_3003", 0), 0u) << "no HID interface of the bed's controller";
    DWORD collection = 0;
    ASSERT_EQ(calls.locate(&collection, id.c_str(), 0), kSuccess);
    DWORD again = 0;
    ASSERT_EQ(calls.locate(&again, id.c_str(), 0), kSuccess);
    EXPECT_EQ(again, collection);

    DWORD bus = 0;
    ASSERT_EQ(calls.parent(&bus, collection, 0), kSuccess);
    DWORD winebus = 0;
    ASSERT_EQ(calls.parent(&winebus, bus, 0), kSuccess);
    DWORD root = 0;
    ASSERT_EQ(calls.parent(&root, winebus, 0), kSuccess);
    DWORD located = 0;
    ASSERT_EQ(calls.locate(&located, nullptr, 0), kSuccess);
    EXPECT_EQ(root, located);
    DWORD none = 1;
    EXPECT_EQ(calls.parent(&none, root, 0), kNoSuchDevnode);
    EXPECT_EQ(none, 0u);

    // Only the USB device's stand-in has a place: one REG_MULTI_SZ path,
    // the port's and, for an interface of a composite device, USBMI(n).
    EXPECT_EQ(registryValue(collection, kLocationPaths), L"");
    ULONG type = 0;
    const std::wstring paths = registryValue(bus, kLocationPaths, &type);
    EXPECT_EQ(type, static_cast<ULONG>(REG_MULTI_SZ));
    EXPECT_EQ(paths.rfind(L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USBMI(", 0), 0u);
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(paths[paths.size() - 1], L'\0');
    EXPECT_EQ(paths[paths.size() - 2], L'\0');
    EXPECT_EQ(paths.find(L'\0'), paths.size() - 2) << "one path, then the list's end";
    EXPECT_EQ(registryValue(winebus, kLocationPaths), L"");
    EXPECT_EQ(registryValue(root, kLocationPaths), L"");
    // The same through the unified property model, as a string list.
    ULONG bytes = 0;
    ULONG listType = 0;
    ASSERT_EQ(calls.property(bus, &kLocationPathsKey, &listType, nullptr, &bytes, 0), kBufferSmall);
    EXPECT_EQ(listType, kStringList);
    EXPECT_EQ(bytes, paths.size() * sizeof(wchar_t));
    // Other properties are Wine's: its hardware ids.
    EXPECT_EQ(registryValue(collection, kHardwareId, &type).rfind(L"HID\\VID_0547&PID_3003", 0), 0u);
}

// Each call's refusals, as documented: bad pointers and flags, a handle it
// never gave, a property out of range, a device it does not know.
TEST_F(StandIn, ItRefusesWhatWindowsRefuses) {
    DWORD root = 0;
    ASSERT_EQ(calls.locate(&root, L"", 0), kSuccess);
    DWORD node = 0;
    ULONG bytes = 0;
    struct Case {
        const char* what;
        Result got;
        Result expected;
    };
    const Case cases[] = {
        {"locate, no handle to fill", calls.locate(nullptr, L"", 0), kInvalidPointer},
        {"locate, a flag it does not know", calls.locate(&node, L"", 0x8), kInvalidFlag},
        {"locate, a device Wine does not know", calls.locate(&node, L"USB\\VID_0000&PID_0000\\NONE", 0),
         kNoSuchDevnode},
        {"parent, no handle to fill", calls.parent(nullptr, root, 0), kInvalidPointer},
        {"parent, a flag", calls.parent(&node, root, 1), kInvalidFlag},
        {"parent, a handle never given", calls.parent(&node, 0, 0), kInvalidDevnode},
        {"registry property, no length", calls.registryProperty(root, kLocationPaths, nullptr, nullptr, nullptr, 0),
         kInvalidPointer},
        {"registry property, a flag", calls.registryProperty(root, kLocationPaths, nullptr, nullptr, &bytes, 1),
         kInvalidFlag},
        {"registry property 0", calls.registryProperty(root, 0, nullptr, nullptr, &bytes, 0), kInvalidProperty},
        {"registry property past the last", calls.registryProperty(root, 0x26, nullptr, nullptr, &bytes, 0),
         kInvalidProperty},
        {"registry property, a handle never given",
         calls.registryProperty(0x7FFFFFFF, kLocationPaths, nullptr, nullptr, &bytes, 0), kInvalidDevnode},
        {"registry property the root has not", calls.registryProperty(root, kLocationPaths, nullptr, nullptr, &bytes, 0),
         kNoSuchValue},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.what;
    }
}

// The buffer protocol: no buffer with a length of 0 asks the size; no
// buffer with a length is a bad pointer; a buffer too small is left alone
// and told the size; one large enough gets the value and its size.
TEST_F(StandIn, ItsPropertiesFollowTheBufferProtocol) {
    const std::wstring id = firstHidInstance();
    DWORD collection = 0;
    DWORD bus = 0;
    ASSERT_EQ(calls.locate(&collection, id.c_str(), 0), kSuccess);
    ASSERT_EQ(calls.parent(&bus, collection, 0), kSuccess);
    ULONG size = 0;
    ASSERT_EQ(calls.registryProperty(bus, kLocationPaths, nullptr, nullptr, &size, 0), kBufferSmall);
    ASSERT_GT(size, 2 * sizeof(wchar_t));
    struct Case {
        const char* what;
        bool buffer;
        ULONG length;
        Result expected;
        ULONG lengthAfter;
        bool written;
    };
    const Case cases[] = {
        {"no buffer, length 0", false, 0, kBufferSmall, size, false},
        {"no buffer, a length", false, 8, kInvalidPointer, 8, false},
        {"one byte short", true, size - 1, kBufferSmall, size, false},
        {"exactly the size", true, size, kSuccess, size, true},
        {"larger", true, size + 64, kSuccess, size, true},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> buffer(size + 64, 0xAB);
        ULONG length = c.length;
        ULONG type = 0;
        EXPECT_EQ(calls.registryProperty(bus, kLocationPaths, &type, c.buffer ? buffer.data() : nullptr, &length, 0),
                  c.expected)
            << c.what;
        EXPECT_EQ(length, c.lengthAfter) << c.what;
        EXPECT_EQ(buffer[0] == 'P', c.written) << c.what;  // "PCIROOT(...", or untouched
    }
}

}  // namespace
