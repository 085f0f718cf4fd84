#pragma once
// Decides when the user hears that a controller is there but cannot be opened:
// once per run of failed discoveries, again only after the controller was
// opened or unplugged in between (the poll retries every second).

#include "device/controller_link.h"

namespace qv {

class OpenWarningLatch {
public:
    // The problem to tell the user about now, or None.
    OpenErrorKind update(const DiscoveryReport& discovery, bool linkOpen) {
        if (linkOpen || !discovery.sawController) {
            armed_ = true;
            return OpenErrorKind::None;
        }
        const bool tellable = discovery.openFailure == OpenErrorKind::Permission ||
                              discovery.openFailure == OpenErrorKind::Busy;
        if (!tellable || !armed_) {
            return OpenErrorKind::None;
        }
        armed_ = false;
        return discovery.openFailure;
    }

private:
    bool armed_ = true;
};

}  // namespace qv
