/* A test-only stand-in for cfgmgr32.dll, for running the Windows build's
 * HID path under Wine 8.0 (scripts/test-wine-hid), loaded with
 * WINEDLLOVERRIDES=cfgmgr32=n,b from the folder of the program under test.
 * Never installed, never packaged.
 *
 * Why: hidapi's Windows backend lists HID interfaces with
 * CM_Get_Device_Interface_List_SizeW and CM_Get_Device_Interface_ListW and
 * asks each interface's device instance with CM_Get_Device_Interface_PropertyW;
 * it will not start without all three. Wine 8.0's cfgmgr32 lacks the last and
 * has the first two as stubs that fail. This file does those three through
 * SetupAPI, which Wine does implement (the device-interface listing, the
 * interface's device, its instance id).
 *
 * Where a device is plugged in (CM_DRP_LOCATION_PATHS) Wine cannot say
 * either: CM_Locate_DevNodeW, CM_Get_Parent and the devnode property calls
 * are stubs there, and its device tree has no USB device at all (a HID
 * collection HID\X\Y sits on winebus's WINEBUS\X\Y, which sits on
 * ROOT\WINE\WINEBUS). This file keeps a device tree of its own over the
 * devices SetupAPI lists, with handles of its own, and gives each winebus
 * device the location path of the USB device it stands for, read from the
 * same sysfs Wine's udev bus took the device from (see locationPaths).
 * Wine's own functions that take a devnode handle would misread these
 * handles, so those not done here are left out of the .def; a program that
 * imports one does not load here, which says so at once. Every other
 * function goes where Wine's own cfgmgr32 sends it: to setupapi (forwarders
 * in the .def). */
#include <windows.h>
#include <setupapi.h>
#include <stdio.h>
#include <wchar.h>

typedef DWORD Result; /* CONFIGRET */
#define RESULT_SUCCESS 0x00
#define RESULT_OUT_OF_MEMORY 0x02
#define RESULT_INVALID_POINTER 0x03
#define RESULT_INVALID_FLAG 0x04
#define RESULT_INVALID_DEVNODE 0x05
#define RESULT_NO_SUCH_DEVNODE 0x0D
#define RESULT_FAILURE 0x13
#define RESULT_BUFFER_SMALL 0x1A
#define RESULT_NO_SUCH_VALUE 0x25
#define RESULT_INVALID_PROPERTY 0x35
#define RESULT_NO_SUCH_DEVICE_INTERFACE 0x37
#define LIST_PRESENT 0x0 /* CM_GET_DEVICE_INTERFACE_LIST_PRESENT */
#define LIST_ALL_DEVICES 0x1
#define LOCATE_FLAGS 0x7 /* CM_LOCATE_DEVNODE_BITS: _NORMAL (0), _PHANTOM, _CANCELREMOVE, _NOVALIDATION */
#define PROPERTY_TYPE_STRING 0x12        /* DEVPROP_TYPE_STRING */
#define PROPERTY_TYPE_STRING_LIST 0x2012 /* DEVPROP_TYPE_STRING | DEVPROP_TYPEMOD_LIST */
/* CM_DRP_ values, each its SPDRP_ value plus one. */
#define DRP_HARDWAREID 0x02
#define DRP_COMPATIBLEIDS 0x03
#define DRP_LOCATION_PATHS 0x24
#define DRP_LAST 0x25 /* CM_DRP_MAX: CM_DRP_BASE_CONTAINERID */
#define kIdRoom 201   /* MAX_DEVICE_ID_LEN, and its NUL */
#define kRootId L"HTREE\\ROOT\\0" /* the device instance id of the root of the device tree */

typedef struct {
    GUID fmtid;
    ULONG pid;
} PropertyKey; /* DEVPROPKEY */

/* DEVPKEY_Device_InstanceId: {78c34fc8-104a-4aca-9ea4-524d52996e57}, 256. */
static const PropertyKey kInstanceId = {
    {0x78c34fc8, 0x104a, 0x4aca, {0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57}}, 256};
/* DEVPKEY_Device_HardwareIds, _CompatibleIds, _LocationPaths:
 * {a45c254e-df1c-4efd-8020-67d146a850e0}, 3, 4 and 37. */
static const PropertyKey kHardwareIds = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 3};
static const PropertyKey kCompatibleIds = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 4};
static const PropertyKey kLocationPaths = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 37};

/* The interfaces of a class, as one double-NUL-terminated list; `size` gets
 * the characters the whole list takes. Writes only when `buffer` has room. */
static Result listInterfaces(const GUID* interfaceClass, const WCHAR* device, ULONG flags, WCHAR* buffer,
                             ULONG room, ULONG* size) {
    if (interfaceClass == NULL || size == NULL) return RESULT_INVALID_POINTER;
    if (flags & ~(ULONG)LIST_ALL_DEVICES) return RESULT_INVALID_FLAG;
    DWORD want = DIGCF_DEVICEINTERFACE | ((flags & LIST_ALL_DEVICES) ? 0 : DIGCF_PRESENT);
    HDEVINFO set = SetupDiGetClassDevsW(interfaceClass, device, NULL, want);
    if (set == INVALID_HANDLE_VALUE) return RESULT_FAILURE;
    ULONG used = 0;
    SP_DEVICE_INTERFACE_DATA data;
    data.cbSize = sizeof data;
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, NULL, interfaceClass, index, &data); ++index) {
        DWORD needed = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, NULL, 0, &needed, NULL);
        if (needed == 0) continue;
        SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail = HeapAlloc(GetProcessHeap(), 0, needed);
        if (detail == NULL) continue;
        detail->cbSize = sizeof *detail;
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, NULL, NULL)) {
            const ULONG length = (ULONG)wcslen(detail->DevicePath) + 1;
            if (buffer != NULL && used + length < room) {
                memcpy(buffer + used, detail->DevicePath, length * sizeof(WCHAR));
            }
            used += length;
        }
        HeapFree(GetProcessHeap(), 0, detail);
    }
    SetupDiDestroyDeviceInfoList(set);
    *size = used + 1; /* the list's closing NUL */
    if (buffer == NULL) return RESULT_SUCCESS;
    if (*size > room) {
        if (room > 0) buffer[0] = 0;
        return RESULT_BUFFER_SMALL;
    }
    buffer[used] = 0;
    return RESULT_SUCCESS;
}

Result WINAPI CM_Get_Device_Interface_List_SizeW(ULONG* length, GUID* interfaceClass, WCHAR* device, ULONG flags) {
    if (length == NULL) return RESULT_INVALID_POINTER;
    *length = 0;
    return listInterfaces(interfaceClass, device, flags, NULL, 0, length);
}

Result WINAPI CM_Get_Device_Interface_ListW(GUID* interfaceClass, WCHAR* device, WCHAR* buffer, ULONG room,
                                            ULONG flags) {
    if (buffer == NULL || room == 0) return RESULT_INVALID_POINTER;
    ULONG size = 0;
    return listInterfaces(interfaceClass, device, flags, buffer, room, &size);
}

/* The class an interface path names: its closing "{...}". */
static BOOL classOfPath(const WCHAR* path, GUID* interfaceClass) {
    const WCHAR* open = wcsrchr(path, L'{');
    unsigned int d1 = 0, d2 = 0, d3 = 0, b[8] = {0};
    if (open == NULL ||
        swscanf(open, L"{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                &b[4], &b[5], &b[6], &b[7]) != 11) {
        return FALSE;
    }
    interfaceClass->Data1 = d1;
    interfaceClass->Data2 = (USHORT)d2;
    interfaceClass->Data3 = (USHORT)d3;
    for (int k = 0; k < 8; ++k) interfaceClass->Data4[k] = (BYTE)b[k];
    return TRUE;
}

/* The documented buffer protocol of the property calls: with no buffer the
 * length given must be 0 and gets the value's size; a buffer too small gets
 * nothing but the size, with CR_BUFFER_SMALL. `value` is freed here. */
static Result deliver(BYTE* value, ULONG bytes, BYTE* buffer, ULONG* length) {
    Result result;
    if (buffer == NULL && *length != 0) {
        result = RESULT_INVALID_POINTER;
    } else if (buffer == NULL || *length < bytes) {
        *length = bytes;
        result = RESULT_BUFFER_SMALL;
    } else {
        memcpy(buffer, value, bytes);
        *length = bytes;
        result = RESULT_SUCCESS;
    }
    HeapFree(GetProcessHeap(), 0, value);
    return result;
}

static BYTE* copyOf(const void* data, ULONG bytes) {
    BYTE* copy = HeapAlloc(GetProcessHeap(), 0, bytes);
    if (copy != NULL) memcpy(copy, data, bytes);
    return copy;
}

/* Only the device instance id (all hidapi asks): the interface's device,
 * found among its class's interfaces, gives it. */
Result WINAPI CM_Get_Device_Interface_PropertyW(const WCHAR* path, const PropertyKey* key, ULONG* type,
                                                BYTE* buffer, ULONG* size, ULONG flags) {
    if (path == NULL || key == NULL || type == NULL || size == NULL) return RESULT_INVALID_POINTER;
    if (flags != 0) return RESULT_INVALID_FLAG;
    if (memcmp(key, &kInstanceId, sizeof kInstanceId) != 0) return RESULT_NO_SUCH_VALUE;
    GUID interfaceClass;
    if (!classOfPath(path, &interfaceClass)) return RESULT_NO_SUCH_DEVICE_INTERFACE;
    HDEVINFO set = SetupDiGetClassDevsW(&interfaceClass, NULL, NULL, DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return RESULT_FAILURE;
    Result result = RESULT_NO_SUCH_DEVICE_INTERFACE;
    SP_DEVICE_INTERFACE_DATA data;
    data.cbSize = sizeof data;
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, NULL, &interfaceClass, index, &data); ++index) {
        DWORD needed = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, NULL, 0, &needed, NULL);
        if (needed == 0) continue;
        SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail = HeapAlloc(GetProcessHeap(), 0, needed);
        if (detail == NULL) continue;
        detail->cbSize = sizeof *detail;
        SP_DEVINFO_DATA device;
        device.cbSize = sizeof device;
        const BOOL same = SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, NULL, &device) &&
                          _wcsicmp(detail->DevicePath, path) == 0;
        HeapFree(GetProcessHeap(), 0, detail);
        if (!same) continue;
        WCHAR id[kIdRoom];
        DWORD length = 0;
        if (!SetupDiGetDeviceInstanceIdW(set, &device, id, kIdRoom, &length)) {
            result = RESULT_FAILURE;
            break;
        }
        const ULONG bytes = (ULONG)((wcslen(id) + 1) * sizeof(WCHAR));
        *type = PROPERTY_TYPE_STRING;
        BYTE* value = copyOf(id, bytes);
        result = value != NULL ? deliver(value, bytes, buffer, size) : RESULT_OUT_OF_MEMORY;
        break;
    }
    SetupDiDestroyDeviceInfoList(set);
    return result;
}

/* ---- The device tree ---- */

/* A devnode handle is the place of its instance id in this table, plus one
 * (0 is never one); the same device keeps its handle for the life of the
 * process, as a handle bound to the local machine does. */
static SRWLOCK gTableLock = SRWLOCK_INIT;
static WCHAR (*gIds)[kIdRoom];
static ULONG gIdCount;
static ULONG gIdRoom;

static DWORD handleOf(const WCHAR* id) {
    DWORD handle = 0;
    AcquireSRWLockExclusive(&gTableLock);
    for (ULONG k = 0; k < gIdCount && handle == 0; ++k) {
        if (_wcsicmp(gIds[k], id) == 0) handle = k + 1;
    }
    if (handle == 0) {
        if (gIdCount == gIdRoom) {
            const ULONG room = gIdRoom == 0 ? 32 : gIdRoom * 2;
            void* grown = gIds == NULL ? HeapAlloc(GetProcessHeap(), 0, room * sizeof *gIds)
                                       : HeapReAlloc(GetProcessHeap(), 0, gIds, room * sizeof *gIds);
            if (grown != NULL) {
                gIds = grown;
                gIdRoom = room;
            }
        }
        if (gIdCount < gIdRoom) {
            wcsncpy(gIds[gIdCount], id, kIdRoom - 1);
            gIds[gIdCount][kIdRoom - 1] = 0;
            handle = ++gIdCount;
        }
    }
    ReleaseSRWLockExclusive(&gTableLock);
    return handle;
}

/* The instance id behind a handle; FALSE for one this file never gave. */
static BOOL idOf(DWORD handle, WCHAR* id) {
    AcquireSRWLockShared(&gTableLock);
    const BOOL given = handle >= 1 && handle <= gIdCount;
    if (given) wcscpy(id, gIds[handle - 1]);
    ReleaseSRWLockShared(&gTableLock);
    return given;
}

/* Whether Wine knows a device, with its id as Wine writes it. Wine 8.0
 * keeps a device that went in its tree and lists it as present all the same
 * (DIGCF_PRESENT leaves none out), so "known" is all this tree can tell:
 * CM_LOCATE_DEVNODE_NORMAL and _PHANTOM find the same devices here. */
static BOOL known(const WCHAR* id, WCHAR* canonical) {
    if (_wcsicmp(id, kRootId) == 0) {
        if (canonical != NULL) wcscpy(canonical, kRootId);
        return TRUE;
    }
    if (wcslen(id) >= kIdRoom) return FALSE;
    HDEVINFO set = SetupDiCreateDeviceInfoList(NULL, NULL);
    if (set == INVALID_HANDLE_VALUE) return FALSE;
    SP_DEVINFO_DATA device;
    device.cbSize = sizeof device;
    BOOL found = SetupDiOpenDeviceInfoW(set, id, NULL, 0, &device);
    if (found && canonical != NULL) found = SetupDiGetDeviceInstanceIdW(set, &device, canonical, kIdRoom, NULL);
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

/* The parent's id in Wine's tree: HID\X\Y on WINEBUS\X\Y (a collection's
 * "&COLnn" is not in its bus device's id), WINEBUS\... on ROOT\WINE\WINEBUS,
 * anything else on the root. */
static void parentOf(const WCHAR* id, WCHAR* parent) {
    wcscpy(parent, kRootId);
    if (_wcsnicmp(id, L"HID\\", 4) == 0) {
        WCHAR bus[kIdRoom + 8] = L"WINEBUS\\";
        wcsncat(bus, id + 4, kIdRoom - 1);
        WCHAR* instance = wcschr(bus + 8, L'\\');
        for (WCHAR* c = bus + 8; instance != NULL && c < instance; ++c) {
            if (_wcsnicmp(c, L"&COL", 4) == 0) {
                memmove(c, instance, (wcslen(instance) + 1) * sizeof(WCHAR));
                break;
            }
        }
        if (!known(bus, parent)) wcscpy(parent, kRootId);
    } else if (_wcsnicmp(id, L"WINEBUS\\", 8) == 0 && known(L"ROOT\\WINE\\WINEBUS", NULL)) {
        wcscpy(parent, L"ROOT\\WINE\\WINEBUS");
    }
}

Result WINAPI CM_Locate_DevNodeW(DWORD* node, const WCHAR* id, ULONG flags) {
    if (node == NULL) return RESULT_INVALID_POINTER;
    *node = 0;
    if (flags & ~(ULONG)LOCATE_FLAGS) return RESULT_INVALID_FLAG;
    /* No id, or an empty one: the root of the device tree. */
    WCHAR found[kIdRoom];
    if (!known(id == NULL || id[0] == 0 ? kRootId : id, found)) return RESULT_NO_SUCH_DEVNODE;
    *node = handleOf(found);
    return *node != 0 ? RESULT_SUCCESS : RESULT_OUT_OF_MEMORY;
}

Result WINAPI CM_Get_Parent(DWORD* parent, DWORD node, ULONG flags) {
    if (parent == NULL) return RESULT_INVALID_POINTER;
    *parent = 0;
    if (flags != 0) return RESULT_INVALID_FLAG;
    WCHAR id[kIdRoom];
    if (!idOf(node, id)) return RESULT_INVALID_DEVNODE;
    if (_wcsicmp(id, kRootId) == 0) return RESULT_NO_SUCH_DEVNODE; /* the root has none */
    if (!known(id, NULL)) return RESULT_NO_SUCH_DEVNODE;
    WCHAR above[kIdRoom];
    parentOf(id, above);
    *parent = handleOf(above);
    return *parent != 0 ? RESULT_SUCCESS : RESULT_OUT_OF_MEMORY;
}

/* ---- Where a winebus device is plugged in ---- */

/* One "KEY=value" line of a uevent file's text, into `value`. */
static BOOL ueventValue(const char* text, const char* key, char* value, size_t room) {
    const size_t keyLength = strlen(key);
    for (const char* line = text; *line != 0;) {
        const char* end = strchr(line, '\n');
        const size_t length = end != NULL ? (size_t)(end - line) : strlen(line);
        if (length > keyLength && strncmp(line, key, keyLength) == 0 && line[keyLength] == '=') {
            const size_t size = length - keyLength - 1;
            if (size >= room) return FALSE;
            memcpy(value, line + keyLength + 1, size);
            value[size] = 0;
            return TRUE;
        }
        line += length + (end != NULL ? 1 : 0);
    }
    return FALSE;
}

static BOOL readText(const WCHAR* path, char* text, DWORD room) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    DWORD got = 0;
    const BOOL ok = ReadFile(file, text, room - 1, &got, NULL);
    CloseHandle(file);
    text[ok ? got : 0] = 0;
    return ok;
}

/* What Wine puts of a udev HID device into its winebus device's id:
 * WINEBUS\VID_vvvv&PID_pppp[&MI_ii]\<version>&<serial>&<uid>&<index>, the
 * serial being the device's HID_UNIQ, ii the n of HID_PHYS's "/input<n>"
 * (as Wine 8.0 names them). */
typedef struct {
    unsigned int vendor, product;
    int interfaceNumber; /* -1: no MI_ */
    WCHAR serial[kIdRoom];
} WinebusId;

static BOOL parseWinebusId(const WCHAR* id, WinebusId* out) {
    if (_wcsnicmp(id, L"WINEBUS\\", 8) != 0) return FALSE;
    if (swscanf(id + 8, L"VID_%4x&PID_%4x", &out->vendor, &out->product) != 2) return FALSE;
    const WCHAR* instance = wcschr(id + 8, L'\\');
    if (instance == NULL) return FALSE;
    /* Wine writes the interface number in decimal ("MI_10" for input10). */
    const WCHAR* mi = wcsstr(id + 8, L"&MI_");
    unsigned int number = 0;
    out->interfaceNumber = mi != NULL && mi < instance && swscanf(mi + 4, L"%u", &number) == 1 ? (int)number : -1;
    const WCHAR* serial = wcschr(instance + 1, L'&');
    if (serial == NULL) return FALSE;
    const WCHAR* serialEnd = wcschr(serial + 1, L'&');
    const size_t length = serialEnd != NULL ? (size_t)(serialEnd - serial - 1) : wcslen(serial + 1);
    if (length >= kIdRoom) return FALSE;
    wcsncpy(out->serial, serial + 1, length);
    out->serial[length] = 0;
    return TRUE;
}

/* The location path of a USB device from the kernel's physical path of a
 * HID device on it, HID_PHYS "usb-<host controller>-<port path>/input<n>"
 * (host controller "0000:00:14.0": PCI domain, bus, device.function; port
 * path "1.2": port 1 of the root hub, then port 2 of that hub). Written
 * as Windows' location paths are (DEVPKEY_Device_LocationPaths): one
 * ServiceName(BusSpecificLocation) element per devnode from the root down,
 * joined by '#', each devnode adding its own to its parent's; PCI(XXYY) is
 * device XX, function YY; the host controller's root hub is USBROOT(0) and
 * each hub port USB(n). A host controller off the root PCI bus (behind a
 * bridge whose own place is not in HID_PHYS) gives none. */
static BOOL usbLocation(const char* physical, WCHAR* out, size_t room) {
    unsigned int domain = 0, bus = 0, device = 0, function = 0;
    int used = 0;
    if (sscanf(physical, "usb-%4x:%2x:%2x.%1x-%n", &domain, &bus, &device, &function, &used) != 4 || used == 0 ||
        domain != 0 || bus != 0) {
        return FALSE;
    }
    int written = _snwprintf(out, room, L"PCIROOT(0)#PCI(%02X%02X)#USBROOT(0)", device, function);
    if (written < 0) return FALSE;
    size_t length = (size_t)written;
    const char* port = physical + used;
    for (;;) {
        char* end = NULL;
        const unsigned long number = strtoul(port, &end, 10);
        if (end == port || number == 0) return FALSE;
        written = _snwprintf(out + length, room - length, L"#USB(%lu)", number);
        if (written < 0) return FALSE;
        length += (size_t)written;
        if (*end != '.') break;
        port = end + 1;
    }
    return length < room;
}

/* Where the sysfs of the devices Wine's udev bus sees is, as a path on
 * Wine's Z: drive (the Unix root): under umockdev's bed the bed's own
 * (UMOCKDEV_DIR, which the bed sets for the programs inside it), elsewhere
 * the machine's. */
static void hidDevicesFolder(WCHAR* folder, size_t room) {
    WCHAR bed[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"UMOCKDEV_DIR", bed, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) bed[0] = 0;
    _snwprintf(folder, room, L"Z:%ls/sys/bus/hid/devices", bed);
    folder[room - 1] = 0;
    for (WCHAR* c = folder; *c != 0; ++c) {
        if (*c == L'/') *c = L'\\';
    }
}

/* The location path of a winebus device: its HID device in sysfs, found by
 * what Wine took into its id from there (HID_ID's vendor and product,
 * HID_UNIQ, HID_PHYS's "/input<n>" as MI_), must be on USB and the one
 * such. A device of an interface (MI_) is, on Windows, a composite USB
 * device's interface, whose location path adds USBMI(n) to its device's. */
static BOOL locationPaths(const WCHAR* id, WCHAR* paths, size_t room) {
    WinebusId wanted;
    if (!parseWinebusId(id, &wanted)) return FALSE;
    WCHAR folder[MAX_PATH + 64];
    hidDevicesFolder(folder, MAX_PATH + 64);
    WCHAR pattern[MAX_PATH + 64];
    _snwprintf(pattern, MAX_PATH + 64, L"%ls\\*", folder);
    pattern[MAX_PATH + 63] = 0;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) return FALSE;
    int matches = 0;
    char chosen[256] = "";
    do {
        if (entry.cFileName[0] == L'.') continue;
        WCHAR uevent[2 * MAX_PATH];
        _snwprintf(uevent, 2 * MAX_PATH, L"%ls\\%ls\\uevent", folder, entry.cFileName);
        uevent[2 * MAX_PATH - 1] = 0;
        char text[4096], hidId[64], unique[kIdRoom], physical[256];
        unsigned int bus = 0, vendor = 0, product = 0;
        if (!readText(uevent, text, sizeof text) || !ueventValue(text, "HID_ID", hidId, sizeof hidId) ||
            sscanf(hidId, "%x:%x:%x", &bus, &vendor, &product) != 3 || bus != 0x03 /* BUS_USB */ ||
            vendor != wanted.vendor || product != wanted.product ||
            !ueventValue(text, "HID_PHYS", physical, sizeof physical)) {
            continue;
        }
        if (!ueventValue(text, "HID_UNIQ", unique, sizeof unique)) unique[0] = 0;
        WCHAR wideUnique[kIdRoom];
        MultiByteToWideChar(CP_UTF8, 0, unique, -1, wideUnique, kIdRoom);
        if (_wcsicmp(wideUnique, wanted.serial) != 0) continue;
        const char* input = strstr(physical, "/input");
        if (wanted.interfaceNumber >= 0 && (input == NULL || atoi(input + 6) != wanted.interfaceNumber)) continue;
        ++matches;
        strcpy(chosen, physical);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    if (matches != 1 || !usbLocation(chosen, paths, room - 1)) return FALSE;
    size_t length = wcslen(paths);
    if (wanted.interfaceNumber >= 0) {
        const int written = _snwprintf(paths + length, room - 1 - length, L"#USBMI(%d)", wanted.interfaceNumber);
        if (written < 0) return FALSE;
        length += (size_t)written;
    }
    if (length + 1 >= room) return FALSE;
    paths[length + 1] = 0; /* REG_MULTI_SZ: the list ends with an empty string */
    return TRUE;
}

/* ---- Devnode properties ---- */

/* The value of a CM_DRP_ property of a device (a fresh copy), its registry
 * type and size; RESULT_NO_SUCH_VALUE where the device has none. */
static Result registryValue(const WCHAR* id, ULONG property, BYTE** value, ULONG* bytes, ULONG* type) {
    if (_wcsicmp(id, kRootId) == 0) return RESULT_NO_SUCH_VALUE;
    if (property == DRP_LOCATION_PATHS) {
        WCHAR paths[512];
        if (!locationPaths(id, paths, 512)) return RESULT_NO_SUCH_VALUE;
        const WCHAR* last = paths;
        while (*last != 0) last += wcslen(last) + 1;
        *bytes = (ULONG)((last - paths + 1) * sizeof(WCHAR));
        *type = REG_MULTI_SZ;
        *value = copyOf(paths, *bytes);
        return *value != NULL ? RESULT_SUCCESS : RESULT_OUT_OF_MEMORY;
    }
    HDEVINFO set = SetupDiCreateDeviceInfoList(NULL, NULL);
    if (set == INVALID_HANDLE_VALUE) return RESULT_FAILURE;
    SP_DEVINFO_DATA device;
    device.cbSize = sizeof device;
    Result result = RESULT_NO_SUCH_VALUE;
    DWORD size = 0, dataType = 0;
    if (SetupDiOpenDeviceInfoW(set, id, NULL, 0, &device)) {
        SetupDiGetDeviceRegistryPropertyW(set, &device, property - 1, &dataType, NULL, 0, &size);
        BYTE* data = size > 0 ? HeapAlloc(GetProcessHeap(), 0, size) : NULL;
        if (data != NULL && SetupDiGetDeviceRegistryPropertyW(set, &device, property - 1, &dataType, data, size, &size)) {
            *value = data;
            *bytes = size;
            *type = dataType;
            result = RESULT_SUCCESS;
        } else if (data != NULL) {
            HeapFree(GetProcessHeap(), 0, data);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return result;
}

/* The device behind a handle, which must still be there. */
static Result deviceOf(DWORD node, WCHAR* id) {
    if (!idOf(node, id)) return RESULT_INVALID_DEVNODE;
    return known(id, NULL) ? RESULT_SUCCESS : RESULT_NO_SUCH_DEVNODE;
}

Result WINAPI CM_Get_DevNode_Registry_PropertyW(DWORD node, ULONG property, ULONG* type, void* buffer, ULONG* length,
                                                ULONG flags) {
    if (length == NULL) return RESULT_INVALID_POINTER;
    if (flags != 0) return RESULT_INVALID_FLAG;
    if (property < 1 || property > DRP_LAST) return RESULT_INVALID_PROPERTY;
    WCHAR id[kIdRoom];
    Result result = deviceOf(node, id);
    if (result != RESULT_SUCCESS) return result;
    BYTE* value = NULL;
    ULONG bytes = 0, dataType = 0;
    result = registryValue(id, property, &value, &bytes, &dataType);
    if (result != RESULT_SUCCESS) return result;
    if (type != NULL) *type = dataType;
    return deliver(value, bytes, buffer, length);
}

/* The unified property model's view of the same: the instance id, and the
 * lists hidapi and our own code ask for. */
Result WINAPI CM_Get_DevNode_PropertyW(DWORD node, const PropertyKey* key, ULONG* type, BYTE* buffer,
                                       ULONG* length, ULONG flags) {
    if (key == NULL || type == NULL || length == NULL) return RESULT_INVALID_POINTER;
    if (flags != 0) return RESULT_INVALID_FLAG;
    WCHAR id[kIdRoom];
    Result result = deviceOf(node, id);
    if (result != RESULT_SUCCESS) return result;
    if (memcmp(key, &kInstanceId, sizeof *key) == 0) {
        const ULONG bytes = (ULONG)((wcslen(id) + 1) * sizeof(WCHAR));
        BYTE* value = copyOf(id, bytes);
        if (value == NULL) return RESULT_OUT_OF_MEMORY;
        *type = PROPERTY_TYPE_STRING;
        return deliver(value, bytes, buffer, length);
    }
    ULONG property = 0;
    if (memcmp(key, &kHardwareIds, sizeof *key) == 0) property = DRP_HARDWAREID;
    if (memcmp(key, &kCompatibleIds, sizeof *key) == 0) property = DRP_COMPATIBLEIDS;
    if (memcmp(key, &kLocationPaths, sizeof *key) == 0) property = DRP_LOCATION_PATHS;
    if (property == 0) return RESULT_NO_SUCH_VALUE;
    BYTE* value = NULL;
    ULONG bytes = 0, dataType = 0;
    result = registryValue(id, property, &value, &bytes, &dataType);
    if (result != RESULT_SUCCESS) return result;
    if (dataType != REG_MULTI_SZ) {
        HeapFree(GetProcessHeap(), 0, value);
        return RESULT_NO_SUCH_VALUE;
    }
    *type = PROPERTY_TYPE_STRING_LIST;
    return deliver(value, bytes, buffer, length);
}
