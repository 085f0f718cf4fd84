#include "device/hidapi_backend.h"

#include <hidapi.h>

#include "device/platform_error.h"

namespace qv {

namespace {

class HidapiDevice : public HidDevice {
public:
    explicit HidapiDevice(hid_device* device) : device_(device) {}
    ~HidapiDevice() override { close(); }

    bool sendFeatureReport(const std::uint8_t* data, std::size_t length) override {
        return device_ != nullptr && hid_send_feature_report(device_, data, length) >= 0;
    }

    bool getFeatureReport(std::uint8_t* data, std::size_t length) override {
        return device_ != nullptr && hid_get_feature_report(device_, data, length) >= 0;
    }

    bool close() override {
        if (device_ == nullptr) {
            return false;
        }
        hid_close(device_);
        device_ = nullptr;
        return true;
    }

private:
    hid_device* device_;
};

}  // namespace

HidapiBackend::HidapiBackend() : initialised_(hid_init() == 0) {}

HidapiBackend::~HidapiBackend() {
    if (initialised_) {
        hid_exit();
    }
}

bool HidapiBackend::enumerate(std::vector<HidInterfaceInfo>& interfaces) {
    interfaces.clear();
    if (!initialised_) {
        return false;
    }
    // hid_enumerate lists one entry per top-level collection, with its usage.
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* entry = list; entry != nullptr; entry = entry->next) {
        HidInterfaceInfo info;
        info.path = entry->path != nullptr ? entry->path : "";
        info.vendorId = entry->vendor_id;
        info.productId = entry->product_id;
        info.usagePage = entry->usage_page;
        info.usage = entry->usage;
        interfaces.push_back(std::move(info));
    }
    hid_free_enumeration(list);
    return true;
}

std::unique_ptr<HidDevice> HidapiBackend::openPath(const std::string& path) {
    hid_device* device = initialised_ ? hid_open_path(path.c_str()) : nullptr;
    if (device == nullptr) {
        lastError_ = platformOpenError(path);
        return nullptr;
    }
    return std::make_unique<HidapiDevice>(device);
}

}  // namespace qv
