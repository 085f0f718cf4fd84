#pragma once

#include <QString>

namespace qv {

// The warning box for a controller choice (QVCTRL_DEVICE) that is not
// understood; `error` names the value and the accepted ones.
void showDeviceSelectionWarning(const QString& error);

}  // namespace qv
