/*
 * Lists and opens HID controllers through hidapi and turns its results into the records and error
 * codes of HidBackend. Each backend takes a share in the process-wide library when made and gives
 * it back when destroyed; without that share it lists and opens nothing. An open yields a device
 * object that owns the hidapi handle, while a failed one leaves its code and text in the backend
 * for lastError and lastErrorText.
 */
#include "device/hidapi_backend.h"

#include <hidapi.h>

#include <cwchar>

#include "device/ascii_text.h"
#include "device/device_arrival.h"
#include "device/device_location.h"
#include "device/platform_error.h"

namespace qv {

namespace {

class HidapiDevice : public HidDevice {
public:
    HidapiDevice(hid_device* device, std::string node) : device_(device), node_(std::move(node)) {}
    ~HidapiDevice() override { close(); }

    // hidapi counts the report id byte on every platform for numbered
    // reports, so a complete transfer returns the full length.
    int sendFeatureReport(const std::uint8_t* data, std::size_t length) override {
        return device_ != nullptr ? hid_send_feature_report(device_, data, length) : -1;
    }

    int getFeatureReport(std::uint8_t* data, std::size_t length) override {
        return device_ != nullptr ? hid_get_feature_report(device_, data, length) : -1;
    }

    bool close() override {
        if (device_ == nullptr) {
            return false;
        }
        hid_close(device_);
        // Nulled so that the destructor does not close the handle a second time and later
        // transfers return -1.
        device_ = nullptr;
        return true;
    }

    std::string node() const override { return node_; }

private:
    hid_device* device_;
    std::string node_;
};

int initHidapi() { return hid_init(); }
int exitHidapi() { return hid_exit(); }

}  // namespace

// The mutex is held across init_ so that no second user is counted in before the library is ready.
bool HidapiLibraryUsers::acquire() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (users_ == 0 && init_() != 0) {
        return false;
    }
    ++users_;
    return true;
}

void HidapiLibraryUsers::release() {
    std::lock_guard<std::mutex> lock(mutex_);
    // With two users the first release only lowers the count to 1 and the second runs exit_; a
    // release at 0 does nothing.
    if (users_ > 0 && --users_ == 0) {
        exit_();
    }
}

int HidapiLibraryUsers::users() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return users_;
}

HidapiLibraryUsers& HidapiLibraryUsers::process() {
    // Never deleted, so a backend destroyed during program exit can still release its share.
    static HidapiLibraryUsers* users = new HidapiLibraryUsers(initHidapi, exitHidapi);
    return *users;
}

HidapiBackend::HidapiBackend() : initialised_(HidapiLibraryUsers::process().acquire()) {
    if (!initialised_) {
        const std::string why = narrow(hid_error(nullptr));
        startProblem_ = "hidapi did not start" + (why.empty() || why == "Success" ? std::string() : " (" + why + ")");
    }
}

HidapiBackend::~HidapiBackend() {
    // A backend that got no share must not lower the count held by others.
    if (initialised_) {
        HidapiLibraryUsers::process().release();
    }
}

bool HidapiBackend::enumerate(std::vector<HidInterfaceInfo>& interfaces) {
    interfaces.clear();
    if (!initialised_) {
        return false;
    }
    // hid_enumerate lists one entry per top-level collection, with its usage.
    hid_device_info* list = hid_enumerate(0, 0);
    // A null list skips the loop: no devices means an empty result and still true.
    for (hid_device_info* entry = list; entry != nullptr; entry = entry->next) {
        HidInterfaceInfo info;
        info.path = entry->path != nullptr ? entry->path : "";
        info.vendorId = entry->vendor_id;
        info.productId = entry->product_id;
        info.usagePage = entry->usage_page;
        info.usage = entry->usage;
        info.location = interfaceLocation(info.path);
        info.age = interfaceAge(info.path);
        interfaces.push_back(std::move(info));
    }
    // Freed only now, because entry->path points into the list until it is copied above.
    hid_free_enumeration(list);
    return true;
}

std::unique_ptr<HidDevice> HidapiBackend::openPath(const std::string& path) {
    if (!initialised_) {
        lastError_ = -1;
        lastErrorText_ = "hidapi could not be initialised";
        return nullptr;
    }
    // hidapi keeps its descriptor to itself: the node opened is the one
    // the path named both before and after the open, or unknown.
    const std::string nodeBefore = nodeIdentity(path);
    // An error left by an earlier call would otherwise pass for this open's own.
    clearSystemError();
    hid_device* device = hid_open_path(path.c_str());
    // Taken before anything else runs: this is the failed open's own error.
    const int captured = currentSystemError();
    if (device == nullptr) {
        lastErrorText_ = narrow(hid_error(nullptr));
        lastError_ = platformOpenError(captured, lastErrorText_);
        return nullptr;
    }
    const std::string nodeAfter = nodeIdentity(path);
    // If the path named another node after the open, either could be behind the handle, so the
    // node stays empty.
    return std::make_unique<HidapiDevice>(device, nodeBefore == nodeAfter ? nodeAfter : std::string());
}

}  // namespace qv
