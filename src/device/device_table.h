#pragma once
// The supported controllers: one row per vendor/product id pair.

#include <cstdint>

namespace qv {

enum DeviceKind : std::uint8_t {
    kNoDevice = 0,
    kLoaderDevice = 9,      // running its loader
    kOldLoaderDevice = 10,  // loader without identity command
    kApplicationDevice = 11,
};

struct SupportedDevice {
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::uint8_t kind;
};

constexpr SupportedDevice kSupportedDevices[] = {
    {0x0547, 0x5001, kOldLoaderDevice},
    {0x0547, 0x5002, kLoaderDevice},
    {0x0547, 0x3003, kApplicationDevice},
    {0x1101, 0x0010, kApplicationDevice},
    {0x0457, 0xF817, kApplicationDevice},
    {0x1FF7, 0x0F25, kApplicationDevice},
};

// The kind of a supported pair, or kNoDevice.
constexpr std::uint8_t deviceKindFor(std::uint16_t vendorId, std::uint16_t productId) {
    for (const SupportedDevice& device : kSupportedDevices) {
        if (device.vendorId == vendorId && device.productId == productId) {
            return device.kind;
        }
    }
    return kNoDevice;
}

// Whether a controller of this kind runs its loader (and needs its firmware).
constexpr bool isLoader(std::uint8_t kind) { return kind == kLoaderDevice || kind == kOldLoaderDevice; }

}  // namespace qv
