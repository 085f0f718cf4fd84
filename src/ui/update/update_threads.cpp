#include "ui/update/update_threads.h"

#include "device/controller_state.h"
#include "update/update_check.h"
#include "update/update_procedure.h"

namespace qv {

void UpdateCheckThread::run() {
    checkForUpdate(ControllerState::instance(), userMajor, userMinor);
    emit done();
}

void UpdateThread::run() {
    runUpdate(ControllerState::instance());
    emit done();
}

}  // namespace qv
