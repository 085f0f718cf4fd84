#pragma once
// Real controllers through hidapi (hidraw on Linux, the native HID stacks on
// Windows and macOS).

#include "device/hid_backend.h"

namespace qv {

class HidapiBackend : public HidBackend {
public:
    HidapiBackend();
    ~HidapiBackend() override;

    bool enumerate(std::vector<HidInterfaceInfo>& interfaces) override;
    std::unique_ptr<HidDevice> openPath(const std::string& path) override;
    int lastError() const override { return lastError_; }

private:
    bool initialised_ = false;
    int lastError_ = 0;
};

}  // namespace qv
