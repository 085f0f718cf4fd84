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
 * interface's device, its instance id). Every other function goes where
 * Wine's own cfgmgr32 sends it: to setupapi (forwarders in the .def). The
 * functions Wine's cfgmgr32 leaves as stubs of its own are not offered; a
 * program that imports one does not load here, which says so at once. */
#include <windows.h>
#include <setupapi.h>
#include <wchar.h>

typedef DWORD Result; /* CONFIGRET */
#define RESULT_SUCCESS 0x00
#define RESULT_INVALID_POINTER 0x03
#define RESULT_INVALID_FLAG 0x04
#define RESULT_FAILURE 0x13
#define RESULT_BUFFER_SMALL 0x1A
#define RESULT_NO_SUCH_VALUE 0x25
#define RESULT_NO_SUCH_DEVICE_INTERFACE 0x37
#define LIST_PRESENT 0x0 /* CM_GET_DEVICE_INTERFACE_LIST_PRESENT */
#define LIST_ALL_DEVICES 0x1
#define PROPERTY_TYPE_STRING 0x12 /* DEVPROP_TYPE_STRING */
#define kIdRoom 201 /* MAX_DEVICE_ID_LEN, and its NUL */

typedef struct {
    GUID fmtid;
    ULONG pid;
} PropertyKey; /* DEVPROPKEY */

/* DEVPKEY_Device_InstanceId: {78c34fc8-104a-4aca-9ea4-524d52996e57}, 256. */
static const PropertyKey kInstanceId = {
    {0x78c34fc8, 0x104a, 0x4aca, {0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57}}, 256};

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
        if (buffer == NULL || *size < bytes) {
            *size = bytes;
            result = RESULT_BUFFER_SMALL;
        } else {
            memcpy(buffer, id, bytes);
            *size = bytes;
            result = RESULT_SUCCESS;
        }
        break;
    }
    SetupDiDestroyDeviceInfoList(set);
    return result;
}
